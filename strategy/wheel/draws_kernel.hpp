// The block operations of the draws (draws.hpp), written once for every
// instruction set: the twist of the 624 words, the filter that keeps
// randint(0, 36)'s accepted words as entries, and the entries' runs.
//
// No include guard: draws_targets.cpp includes this file once per
// instruction set, inside that set's namespace and target region, right
// after the set's lane trait `V`:
//
//   V::reg, V::mask       a vector of V::lanes 32-bit words, a comparison's result
//   V::load / store       unaligned, V::lanes words
//   V::set(x)             every lane x;  V::counting()  lanes 1, 2, ..., V::lanes
//   V::add / sub / bit_and / bit_or / bit_xor, V::shift_left<n> / shift_right<n>
//   V::odd(y)             all ones where the lowest bit of y is set
//   V::below(a, b)        a < b (small values, signed or not), V::equal(a, b)
//   V::both(m, k)         m and k
//   V::pick(m, yes, no)   per lane: yes where m holds
//   V::store_kept(out, entries, m)  the entries where m holds, in order, at out
//                         (a whole vector may be written); returns how many
// and, where the set loads part of a vector:
//   V::first(n)           the mask of the lowest n lanes
//   V::load_part(p, m)    the words where m holds, 0 elsewhere
//
// The hit boundaries and codes come from rule.hpp: the vector code assumes
// the simulator's groups lie as below, and the build stops if they do not.

constexpr rule::Groups high = rule::groups(rule::Variant::high);
static_assert(high.six_first > 1 && high.six_last + 1 == high.half_first && high.half_last == 36,
              "the filter classifies a top as: 0, uncovered below the six-line, the six-line, "
              "then the half up to 36");
static_assert(rule::hit_of(high, 0) == rule::Hit::zero &&
                  rule::hit_of(high, high.six_first - 1) == rule::Hit::miss &&
                  rule::hit_of(high, high.six_first) == rule::Hit::six_line &&
                  rule::hit_of(high, high.half_first - 1) == rule::Hit::six_line &&
                  rule::hit_of(high, high.half_first) == rule::Hit::half,
              "the filter's boundaries are the groups'");

inline typename V::reg temper_lanes(typename V::reg y) noexcept {
    y = V::bit_xor(y, V::template shift_right<11>(y));
    y = V::bit_xor(y, V::bit_and(V::template shift_left<7>(y), V::set(temper_b)));
    y = V::bit_xor(y, V::bit_and(V::template shift_left<15>(y), V::set(temper_c)));
    return V::bit_xor(y, V::template shift_right<18>(y));
}

inline typename V::reg twist_lanes(typename V::reg hi, typename V::reg lo, typename V::reg far) noexcept {
    const auto y = V::bit_or(V::bit_and(hi, V::set(upper_bit)), V::bit_and(lo, V::set(lower_bits)));
    const auto mag = V::bit_and(V::odd(y), V::set(twist_matrix));
    return V::bit_xor(V::bit_xor(far, V::template shift_right<1>(y)), mag);
}

inline void twist(std::uint32_t* mt) noexcept {
    // Word k needs k + 1 (not yet new) and k + 397 (not yet new below 227,
    // already new from there on, 227 words back): V::lanes at a time either way.
    constexpr int n = block_words, m = twist_offset, w = V::lanes;
    int k = 0;
    for (; k + w <= n - m; k += w)
        V::store(mt + k, twist_lanes(V::load(mt + k), V::load(mt + k + 1), V::load(mt + k + m)));
    for (; k < n - m; ++k) mt[k] = twist_word(mt[k], mt[k + 1], mt[k + m]);
    for (; k + w <= n - 1; k += w)
        V::store(mt + k, twist_lanes(V::load(mt + k), V::load(mt + k + 1), V::load(mt + k + m - n)));
    for (; k < n - 1; ++k) mt[k] = twist_word(mt[k], mt[k + 1], mt[k + m - n]);
    mt[n - 1] = twist_word(mt[n - 1], mt[0], mt[m - 1]);
}

// The hit code of each top, as make_entry gives it for the "high" groups.
inline typename V::reg hits_lanes(typename V::reg top) noexcept {
    auto hit = V::set(entry_of_hit(rule::Hit::half));
    hit = V::pick(V::below(top, V::set(high.half_first)), V::set(entry_of_hit(rule::Hit::six_line)), hit);
    hit = V::pick(V::below(top, V::set(high.six_first)), V::set(miss_bit | entry_of_hit(rule::Hit::miss)), hit);
    return V::pick(V::equal(top, V::set(0)), V::set(entry_of_hit(rule::Hit::zero)), hit);
}

// The entries of the tops of the V::lanes words at i, stored at out; how many.
inline int keep_tops(typename V::reg top, int i, typename V::mask kept, Entry* out) noexcept {
    const auto index = V::add(V::set(static_cast<std::uint32_t>(i)), V::counting());
    const auto entry = V::bit_or(V::template shift_left<16>(index),
                                 V::bit_or(V::template shift_left<8>(top), hits_lanes(top)));
    return V::store_kept(out, entry, kept);
}

inline typename V::reg tops_of(typename V::reg words) noexcept {
    return V::template shift_right<32 - 6>(temper_lanes(words));
}

inline int keep_lanes(const std::uint32_t* mt, int i, Entry* out) noexcept {
    const auto top = tops_of(V::load(mt + i));
    return keep_tops(top, i, V::below(top, V::set(37)), out);
}

// A template only so that the part-vector branch is left out where the set
// has no such loads.
template <class L = V>
int filter(const std::uint32_t* mt, int from, int to, Entry* out) noexcept {
    // Two vectors a step, so the packing of one overlaps the other's.
    int k = 0, i = from;
    for (; i + 2 * V::lanes <= to; i += 2 * V::lanes) {
        k += keep_lanes(mt, i, out + k);
        k += keep_lanes(mt, i + V::lanes, out + k);
    }
    for (; i + V::lanes <= to; i += V::lanes) k += keep_lanes(mt, i, out + k);
    if constexpr (requires { L::first(1); }) {
        // The last words as one part of a vector, reading none past them.
        if (i < to) {
            const auto words = L::first(to - i);
            const auto top = tops_of(L::load_part(mt + i, words));
            k += keep_tops(top, i, L::both(words, L::below(top, L::set(37))), out + k);
        }
        return k;
    }
    for (; i < to; ++i) {
        const std::uint32_t top = temper(mt[i]) >> (32 - 6);
        out[k] = make_entry(top < 37 ? top : 0, static_cast<std::uint32_t>(i + 1));
        k += top < 37;
    }
    return k;
}

// The runs of a fill's entries (draws.hpp): the hits kept in order with
// their positions, then each one's misses from the position of the hit
// before it (position 0xffff stands for the fill's start, so the 16-bit
// difference less one is the count). Whole vectors are read and written:
// the entries' and the runs' room hold them. The hits are kept apart
// first: reading the lane before a vector just stored would wait for the
// store.
inline int runs(const Entry* entries, int count, int cap, Run* out) noexcept {
    Run hits[1 + entry_room];
    hits[0] = static_cast<Run>(0xffff) << 16;
    int k = 0;
    for (int i = 0; i < count; i += V::lanes) {
        const auto e = V::load(entries + i);
        const auto position = V::add(V::set(static_cast<std::uint32_t>(i - 1)), V::counting());
        const auto hit = V::both(V::below(position, V::set(static_cast<std::uint32_t>(count))),
                                 V::equal(V::bit_and(e, V::set(miss_bit)), V::set(0)));
        const auto run = V::bit_or(V::template shift_left<16>(position), V::bit_and(e, V::set(3)));
        k += V::store_kept(hits + 1 + k, run, hit);
    }
    const auto limit = V::set(static_cast<std::uint32_t>(cap));
    for (int j = 0; j < k; j += V::lanes) {
        const auto run = V::load(hits + 1 + j);
        const auto before = V::template shift_right<16>(V::load(hits + j));
        auto misses = V::bit_and(V::sub(V::sub(V::template shift_right<16>(run), before), V::set(1)), V::set(0xffff));
        misses = V::pick(V::below(misses, limit), misses, limit);
        V::store(out + j, V::bit_or(run, V::template shift_left<2>(misses)));
    }
    return k;
}
