/*
 * Turns blocks of Mersenne Twister words into wheel entries and picks the implementation that does
 * it. The processor is checked once, and the variants it can run are listed from narrowest to
 * widest; the widest is used unless a setting names another of them. The choice is one
 * process-wide pointer. Each fill goes through it: the block is twisted once all its words are
 * scanned, then the next stretch is filtered into entries.
 */
#include "strategy/draws.hpp"

#include "common/call.hpp"
#include "host/services.hpp"
#include "strategy/draws_variants.hpp"

#include <array>

#if defined(QUORVEX_X86_64) && defined(_MSC_VER)
#include <intrin.h>
#endif

namespace qv::wheel {

// ---------------------------------------------------------------------------
// The scalar variant: the reference the others are held to.

namespace {

void twist_scalar(std::uint32_t* mt) noexcept {
    // The recurrence in three runs without a modulo.
    constexpr int n = block_words, m = 397;
    int k = 0;
    // Below n - m the source word mt[k + m] is still old; from there on the source lies n - m
    // words back and is already new. The update is in place, so the order must stay upward.
    for (; k < n - m; ++k) mt[k] = twist_word(mt[k], mt[k + 1], mt[k + m]);
    for (; k < n - 1; ++k) mt[k] = twist_word(mt[k], mt[k + 1], mt[k + m - n]);
    mt[n - 1] = twist_word(mt[n - 1], mt[0], mt[m - 1]);
}

int filter_scalar(const std::uint32_t* mt, int from, int to, Entry* out) noexcept {
    int k = 0;
    for (int i = from; i < to; ++i) {
        const std::uint32_t top = temper(mt[i]) >> 26;
        // Every word is written, but k moves on only for a top below 37, so the next entry
        // overwrites a rejected one. Dropping 37 to 63 instead of folding them in keeps the 37
        // numbers equally likely.
        out[k] = make_entry(top < 37 ? top : 0, static_cast<std::uint32_t>(i + 1));
        k += top < 37;
    }
    return k;
}

}  // namespace

const DrawsVariant scalar_draws{"scalar", twist_scalar, filter_scalar};

// ---------------------------------------------------------------------------
// The processor check

#ifdef QUORVEX_X86_64
#ifdef _MSC_VER
namespace {
bool os_saves(unsigned long long state) noexcept {
    int info[4];
    __cpuid(info, 1);
    const bool osxsave = (info[2] & (1 << 27)) != 0;
    // The OSXSAVE bit is tested first because _xgetbv faults where the system has not enabled it.
    return osxsave && (_xgetbv(0) & state) == state;
}
bool leaf7_ebx(int bit) noexcept {
    int info[4];
    __cpuid(info, 0);
    // Leaf 0 gives the highest leaf; leaf 7 means nothing on a processor that stops below it.
    if (info[0] < 7) return false;
    __cpuidex(info, 7, 0);
    return (info[1] & (1 << bit)) != 0;
}
}  // namespace
bool cpu_has_avx2() noexcept { return os_saves(0x6) && leaf7_ebx(5); }
bool cpu_has_avx512() noexcept { return os_saves(0xe6) && leaf7_ebx(16); }
#else
// The compiler's run-time check also asks whether the system saves the
// wider registers.
bool cpu_has_avx2() noexcept {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}
bool cpu_has_avx512() noexcept {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f");
}
#endif
#endif

// ---------------------------------------------------------------------------
// The choice

namespace {

struct Runnable {
    std::array<const DrawsVariant*, 4> list{};
    std::size_t count = 0;
};

Runnable find_runnable() noexcept {
    Runnable r;
    // The scalar variant is always listed, so back() has an element, and the order makes that
    // element the widest.
    r.list[r.count++] = &scalar_draws;
#ifdef QUORVEX_X86_64
    r.list[r.count++] = &sse2_draws;
    if (cpu_has_avx2()) r.list[r.count++] = &avx2_draws;
    if (cpu_has_avx512()) r.list[r.count++] = &avx512_draws;
#endif
    return r;
}

const Runnable& runnable() noexcept {
    static const Runnable r = find_runnable();
    return r;
}

const DrawsVariant* chosen = nullptr;

}  // namespace

std::span<const DrawsVariant* const> runnable_draws() noexcept {
    const Runnable& r = runnable();
    return {r.list.data(), r.count};
}

const DrawsVariant& draws_variant() noexcept {
    if (chosen == nullptr) chosen = runnable_draws().back();
    return *chosen;
}

bool choose_draws(std::string_view name) noexcept {
    for (const DrawsVariant* v : runnable_draws()) {
        if (name == v->name) {
            chosen = v;
            return true;
        }
    }
    return false;
}

void bind_draws() {
    // Set before the setting is read, so every failure below leaves a valid choice.
    chosen = runnable_draws().back();
    // A setting that cannot be read, or names a variant this processor
    // lacks, leaves the widest one in use.
    try {
        Ref setting = host::environment("QUORVEX_DRAWS");
        if (PyUnicode_Check(setting.get())) {
            Py_ssize_t size;
            const char* name = PyUnicode_AsUTF8AndSize(setting.get(), &size);
            if (name == nullptr) throw_error();
            choose_draws(std::string_view(name, static_cast<std::size_t>(size)));
        }
    } catch (const PyErrOccurred&) {
        PyErr_Clear();
    }
}

// ---------------------------------------------------------------------------
// Draws

void Draws::fill(std::uint32_t* mt) noexcept {
    const DrawsVariant& v = draws_variant();
    // Repeats while a stretch keeps nothing, so on return at least one entry is ready.
    do {
        if (scan_ >= block_words) {
            v.twist(mt);
            scan_ = 0;
        }
        const int to = first_ && scan_ + first_words < block_words ? scan_ + first_words : block_words;
        first_ = false;
        count_ = v.filter(mt, scan_, to, entries_);
        scan_ = to;
        cursor_ = 0;
    } while (count_ == 0);
}

}  // namespace qv::wheel
