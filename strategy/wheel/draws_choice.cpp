// Which variant of the block operations runs: the processor check, the
// list of runnable variants and the choice made when the module loads.
#include "strategy/wheel/draws_variants.hpp"

#include "common/call.hpp"
#include "host/services.hpp"

#include <array>

#if defined(QUORVEX_X86_64) && defined(_MSC_VER)
#include <intrin.h>
#elif defined(QUORVEX_X86_64) && defined(_WIN32)
#include <cpuid.h>
#endif

namespace qv::wheel {

// ---------------------------------------------------------------------------
// The processor check

#ifdef QUORVEX_X86_64
#ifdef _MSC_VER
namespace {
bool os_saves(unsigned long long state) noexcept {
    int info[4];
    __cpuid(info, 1);
    const bool osxsave = (info[2] & (1 << 27)) != 0;
    return osxsave && (_xgetbv(0) & state) == state;
}
bool leaf7_ebx(int bit) noexcept {
    int info[4];
    __cpuid(info, 0);
    if (info[0] < 7) return false;
    __cpuidex(info, 7, 0);
    return (info[1] & (1 << bit)) != 0;
}
}  // namespace
bool cpu_has_avx2() noexcept { return os_saves(0x6) && leaf7_ebx(5); }
bool cpu_has_avx512() noexcept { return os_saves(0xe6) && leaf7_ebx(16); }
#elif defined(_WIN32)
// Clang and GCC for Windows: the compiler's run-time check is not filled in
// by every Windows runtime (with LLVM's it answers "no" on any processor),
// so the processor and the system are asked directly, as above.
namespace {
bool os_saves(unsigned long long state) noexcept {
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (__get_cpuid(1, &a, &b, &c, &d) == 0 || (c & (1u << 27)) == 0) return false;
    unsigned low = 0, high = 0;
    __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    return ((static_cast<unsigned long long>(high) << 32 | low) & state) == state;
}
bool leaf7_ebx(unsigned bit) noexcept {
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (__get_cpuid_count(7, 0, &a, &b, &c, &d) == 0) return false;
    return (b & (1u << bit)) != 0;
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

}  // namespace qv::wheel
