#include "odds/reduced_system.hpp"

#include <algorithm>
#include <cstddef>
#include <utility>

namespace qv::odds {

namespace {

constexpr std::size_t miss_way = 3;
constexpr double wheel = 37.0;
// Sorting and merging poll once per this many elements.
constexpr std::size_t elements_between_polls = 4096;

// True for each playing state that only a miss from another playing state
// reaches: it is folded into that state's run. The opening state stays a root.
bool find_folded(const Chain& chain, Work& work, std::vector<bool>& folded) {
    const std::size_t n = chain.playing.size();
    std::vector<std::int32_t> steps_in(n, 0);
    std::vector<bool> by_miss(n, false);
    for (std::size_t i = 0; i < n; ++i) {
        if (!work.poll()) return false;
        for (std::size_t w = 0; w < ways.size(); ++w) {
            const std::int32_t t = chain.next[i][w];
            if (t < 0) continue;
            ++steps_in[static_cast<std::size_t>(t)];
            by_miss[static_cast<std::size_t>(t)] = w == miss_way && static_cast<std::size_t>(t) != i;
        }
    }
    folded.assign(n, false);
    for (std::size_t j = 0; j < n; ++j) {
        if (j % elements_between_polls == 0 && !work.poll()) return false;
        folded[j] = steps_in[j] == 1 && by_miss[j] && static_cast<std::int32_t>(j) != chain.start;
    }
    return true;
}

// A root and where it goes in the order: by balance, the largest first, and
// at one balance the smaller bet first.
struct RootKey {
    double balance;
    double bet;
    std::int32_t state;
};

bool goes_before(const RootKey& a, const RootKey& b) noexcept {
    return a.balance > b.balance || (a.balance == b.balance && a.bet < b.bet);
}

// Sorts `keys` by goes_before, polling as it goes: runs of a few thousand
// sorted in place, then merged pairwise, level by level, through `spare`.
bool sort_roots(std::vector<RootKey>& keys, Work& work) {
    const std::size_t n = keys.size();
    for (std::size_t at = 0; at < n; at += elements_between_polls) {
        std::sort(keys.begin() + static_cast<std::ptrdiff_t>(at),
                  keys.begin() + static_cast<std::ptrdiff_t>(std::min(n, at + elements_between_polls)), goes_before);
        if (!work.poll()) return false;
    }
    std::vector<RootKey> spare(n);
    for (std::size_t width = elements_between_polls; width < n; width *= 2) {
        std::size_t out = 0;
        for (std::size_t left = 0; left < n; left += 2 * width) {
            std::size_t a = left, b = std::min(n, left + width);
            const std::size_t a_end = b, b_end = std::min(n, left + 2 * width);
            while (a < a_end || b < b_end) {
                const bool take_b = a == a_end || (b < b_end && goes_before(keys[b], keys[a]));
                spare[out++] = take_b ? keys[b++] : keys[a++];
                if (out % elements_between_polls == 0 && !work.poll()) return false;
            }
        }
        keys.swap(spare);
    }
    return true;
}

// The roots' numbers in the order, -1 for a folded state; the number of roots in `roots`.
bool number_roots(const Chain& chain, const std::vector<bool>& folded, Work& work,
                  std::vector<std::int32_t>& number, std::int32_t& roots) {
    std::vector<RootKey> keys;
    for (std::size_t i = 0; i < folded.size(); ++i) {
        if (i % elements_between_polls == 0 && !work.poll()) return false;
        if (folded[i]) continue;
        const State& s = chain.playing[i];
        keys.push_back({s.balance.as_double(), s.bet.as_double(), static_cast<std::int32_t>(i)});
    }
    if (!sort_roots(keys, work)) return false;
    number.assign(folded.size(), -1);
    for (std::size_t k = 0; k < keys.size(); ++k) {
        if (k % elements_between_polls == 0 && !work.poll()) return false;
        number[static_cast<std::size_t>(keys[k].state)] = static_cast<std::int32_t>(k);
    }
    roots = static_cast<std::int32_t>(keys.size());
    return true;
}

// Room for every entry the columns and the flows can take: each playing
// state of a run adds at most one entry per way of its spin, the root one
// more for its diagonal. Reserved once, so that no table is copied as it grows.
void reserve_entries(const Chain& chain, std::size_t roots, ReducedSystem& out) {
    const std::size_t most = roots + ways.size() * chain.playing.size();
    out.rows.reserve(most);
    out.values.reserve(most);
    out.flow_root.reserve(most);
    out.flow_end.reserve(most);
    out.flow_chance.reserve(most);
}

}  // namespace

bool reduce(const Chain& chain, Work& work, ReducedSystem& out) {
    out = ReducedSystem{};
    if (chain.start < 0) {
        out.start = chain.start;
        out.column_starts.push_back(0);
        return true;
    }
    std::vector<bool> folded;
    std::vector<std::int32_t> number;
    if (!find_folded(chain, work, folded) || !number_roots(chain, folded, work, number, out.roots)) return false;
    out.start = number[static_cast<std::size_t>(chain.start)];
    const auto roots = static_cast<std::size_t>(out.roots);
    std::vector<std::int32_t> root_of(roots);
    for (std::size_t i = 0; i < number.size(); ++i) {
        if (i % elements_between_polls == 0 && !work.poll()) return false;
        if (number[i] >= 0) root_of[static_cast<std::size_t>(number[i])] = static_cast<std::int32_t>(i);
    }

    reserve_entries(chain, roots, out);
    out.column_starts.reserve(roots + 1);
    out.column_starts.push_back(0);
    out.spins.assign(roots, 0.0);
    std::vector<std::pair<std::int32_t, double>> column;  // (row, value) of one root's column
    for (std::size_t r = 0; r < roots; ++r) {
        if (!work.poll()) return false;
        column.clear();
        column.emplace_back(static_cast<std::int32_t>(r), 1.0);
        // Down the run: each level is visited (12/37)^level times per visit of the root.
        double reach = 1.0;
        std::int32_t s = root_of[r];
        while (true) {
            out.spins[r] += reach;
            std::int32_t further = -1;
            for (std::size_t w = 0; w < ways.size(); ++w) {
                const std::int32_t t = chain.next[static_cast<std::size_t>(s)][w];
                const double chance = reach * numbers_per_way[w] / wheel;
                if (t < 0) {
                    out.flow_root.push_back(static_cast<std::int32_t>(r));
                    out.flow_end.push_back(-1 - t);
                    out.flow_chance.push_back(chance);
                } else if (folded[static_cast<std::size_t>(t)]) {
                    further = t;  // only a miss reaches it, and only from here
                } else {
                    column.emplace_back(number[static_cast<std::size_t>(t)], -chance);
                }
            }
            if (further < 0) break;
            reach *= numbers_per_way[miss_way] / wheel;
            s = further;
        }
        std::sort(column.begin(), column.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        for (std::size_t k = 0; k < column.size(); ++k) {
            if (k > 0 && column[k].first == column[k - 1].first) {
                out.values.back() += column[k].second;
                continue;
            }
            out.rows.push_back(column[k].first);
            out.values.push_back(column[k].second);
        }
        out.column_starts.push_back(static_cast<std::int32_t>(out.rows.size()));
    }
    return true;
}

}  // namespace qv::odds
