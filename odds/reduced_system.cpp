#include "odds/reduced_system.hpp"

#include <algorithm>
#include <cstddef>
#include <numeric>
#include <utility>

namespace qv::odds {

namespace {

constexpr std::size_t miss_way = 3;
constexpr double wheel = 37.0;

// True for each playing state that only a miss from another playing state
// reaches: it is folded into that state's run. The opening state stays a root.
std::vector<bool> folded_states(const Chain& chain) {
    const std::size_t n = chain.playing.size();
    std::vector<std::int32_t> steps_in(n, 0);
    std::vector<bool> by_miss(n, false);
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t w = 0; w < ways.size(); ++w) {
            const std::int32_t t = chain.next[i][w];
            if (t < 0) continue;
            ++steps_in[static_cast<std::size_t>(t)];
            by_miss[static_cast<std::size_t>(t)] = w == miss_way && static_cast<std::size_t>(t) != i;
        }
    std::vector<bool> folded(n, false);
    for (std::size_t j = 0; j < n; ++j)
        folded[j] = steps_in[j] == 1 && by_miss[j] && static_cast<std::int32_t>(j) != chain.start;
    return folded;
}

// The roots' numbers, in the band order, and -1 for a folded state.
std::vector<std::int32_t> root_numbers(const Chain& chain, const std::vector<bool>& folded, std::int32_t& roots) {
    std::vector<std::int32_t> order;
    for (std::size_t i = 0; i < folded.size(); ++i)
        if (!folded[i]) order.push_back(static_cast<std::int32_t>(i));
    auto key = [&](std::int32_t i) {
        const State& s = chain.playing[static_cast<std::size_t>(i)];
        return std::pair{s.balance.as_double(), -s.bet.as_double()};
    };
    std::stable_sort(order.begin(), order.end(), [&](std::int32_t a, std::int32_t b) { return key(b) < key(a); });
    std::vector<std::int32_t> number(folded.size(), -1);
    for (std::size_t k = 0; k < order.size(); ++k) number[static_cast<std::size_t>(order[k])] = static_cast<std::int32_t>(k);
    roots = static_cast<std::int32_t>(order.size());
    return number;
}

}  // namespace

ReducedSystem reduce(const Chain& chain) {
    ReducedSystem out;
    if (chain.start < 0) {
        out.start = chain.start;
        out.column_starts.push_back(0);
        return out;
    }
    const std::vector<bool> folded = folded_states(chain);
    const std::vector<std::int32_t> number = root_numbers(chain, folded, out.roots);
    out.start = number[static_cast<std::size_t>(chain.start)];
    const auto roots = static_cast<std::size_t>(out.roots);
    std::vector<std::int32_t> root_of(roots);
    for (std::size_t i = 0; i < number.size(); ++i)
        if (number[i] >= 0) root_of[static_cast<std::size_t>(number[i])] = static_cast<std::int32_t>(i);

    out.column_starts.reserve(roots + 1);
    out.column_starts.push_back(0);
    out.spins.assign(roots, 0.0);
    std::vector<std::pair<std::int32_t, double>> column;  // (row, value) of one root's column
    for (std::size_t r = 0; r < roots; ++r) {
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
    return out;
}

Band band_of(const ReducedSystem& system) {
    Band band;
    for (std::int32_t j = 0; j < system.roots; ++j)
        for (std::int32_t k = system.column_starts[static_cast<std::size_t>(j)];
             k < system.column_starts[static_cast<std::size_t>(j) + 1]; ++k) {
            const std::int32_t i = system.rows[static_cast<std::size_t>(k)];
            band.lower = std::max(band.lower, i - j);
            band.upper = std::max(band.upper, j - i);
        }
    return band;
}

void write_band(const ReducedSystem& system, const Band& band, double* storage) {
    const std::size_t rows = band.rows();
    const std::size_t diagonal = static_cast<std::size_t>(band.lower) + static_cast<std::size_t>(band.upper);
    for (std::size_t j = 0; j < static_cast<std::size_t>(system.roots); ++j) {
        double* column = storage + j * rows + diagonal;  // entry (j, j)
        for (auto k = static_cast<std::size_t>(system.column_starts[j]);
             k < static_cast<std::size_t>(system.column_starts[j + 1]); ++k)
            column[static_cast<std::ptrdiff_t>(system.rows[k]) - static_cast<std::ptrdiff_t>(j)] = system.values[k];
    }
}

}  // namespace qv::odds
