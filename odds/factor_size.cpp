/*
 * Estimates the factor's size as a count of numbers, not bytes, from the playing states' distinct
 * balances, their smallest gap and the largest bet.
 */
#include "odds/factor_size.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

namespace qv::odds {

double factor_size_estimate(const Chain& chain) {
    const auto states = static_cast<double>(chain.playing.size());
    std::vector<double> balances;
    balances.reserve(chain.playing.size());
    double largest_bet = 0.0;
    for (const State& s : chain.playing) {
        balances.push_back(s.balance.as_double());
        largest_bet = std::max(largest_bet, std::fabs(s.bet.as_double()));
    }
    // Sorted first because unique drops only adjacent repeats; with none left, every gap is above
    // zero and can divide.
    std::sort(balances.begin(), balances.end());
    balances.erase(std::unique(balances.begin(), balances.end()), balances.end());
    // One balance has no gap; an empty chain gives 0.
    if (balances.size() < 2) return states;
    double gap = balances[1] - balances[0];
    for (std::size_t i = 2; i < balances.size(); ++i) gap = std::min(gap, balances[i] - balances[i - 1]);
    // A largest bet of 8 over a gap of 0.5 makes a band of 16; 100 balances then give 1600.
    const double band = std::ceil(largest_bet / gap);
    return std::min(static_cast<double>(balances.size()) * band, states * states);
}

}  // namespace qv::odds
