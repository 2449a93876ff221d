#include "odds/profile_solve.hpp"

#include <algorithm>
#include <cmath>
#include <memory>

namespace qv::odds {

namespace {

// Columns of the back substitution between two polls (each takes a few
// multiplications).
constexpr std::size_t columns_between_polls = 1024;

std::size_t at(std::int32_t i) noexcept { return static_cast<std::size_t>(i); }

// An array left as the system gives it, untouched: its pages are first
// touched (and zeroed by the system) where the fill writes them, between
// polls, not all at once here.
template <class T>
std::unique_ptr<T[]> untouched(std::size_t count) {
    return std::unique_ptr<T[]>(new T[count]);
}

// The storage of one solve: U by columns, the system's entries below the
// diagonal by rows, the last rows of L, the right-hand side.
struct Storage {
    std::vector<std::size_t> u_start;  // per column, and one past the last
    std::unique_ptr<double[]> u;       // U(first_row[j] .. j, j), column after column
    std::vector<double> inverse_pivot;
    std::vector<std::int32_t> lower_start;  // per row, and one past the last
    std::unique_ptr<std::int32_t[]> lower_column;
    std::unique_ptr<double[]> lower_value;
    std::vector<double> rows;  // (upper + 1) rows of L, `lower` numbers each, row i in slot i % (upper + 1)
    std::vector<double> y;     // the right-hand side, then the forward and the back substitution's results
};

// The system laid out in `s`: U's entries in their columns, the others by row.
bool fill(const ReducedSystem& system, const Profile& p, Work& work, Storage& s) {
    const auto n = at(system.roots);
    s.u_start.resize(n + 1);
    s.u_start[0] = 0;
    for (std::size_t j = 0; j < n; ++j)
        s.u_start[j + 1] = s.u_start[j] + j - at(p.first_row[j]) + 1;
    s.u = untouched<double>(p.u_numbers);
    s.inverse_pivot.assign(n, 0.0);
    s.lower_start.assign(n + 1, 0);
    s.lower_column = untouched<std::int32_t>(p.lower_entries);
    s.lower_value = untouched<double>(p.lower_entries);
    s.rows.assign(static_cast<std::size_t>(p.upper + 1) * at(p.lower), 0.0);
    s.y.assign(n, 0.0);

    // Counted by row, then placed: each row's entries come by rising column.
    for (std::size_t j = 0; j < n; ++j) {
        if (j % columns_between_polls == 0 && !work.poll()) return false;
        for (auto k = at(system.column_starts[j]); k < at(system.column_starts[j + 1]); ++k)
            if (at(system.rows[k]) > j) ++s.lower_start[at(system.rows[k]) + 1];
    }
    for (std::size_t i = 0; i < n; ++i) s.lower_start[i + 1] += s.lower_start[i];
    std::vector<std::int32_t> placed(s.lower_start.begin(), s.lower_start.end() - 1);
    for (std::size_t j = 0; j < n; ++j) {
        if (!work.poll()) return false;
        std::fill(s.u.get() + s.u_start[j], s.u.get() + s.u_start[j + 1], 0.0);
        for (auto k = at(system.column_starts[j]); k < at(system.column_starts[j + 1]); ++k) {
            const std::size_t i = at(system.rows[k]);
            if (i > j) {
                const auto to = at(placed[i]++);
                s.lower_column[to] = static_cast<std::int32_t>(j);
                s.lower_value[to] = system.values[k];
            } else {
                s.u[s.u_start[j] + i - at(p.first_row[j])] = system.values[k];
            }
        }
    }
    return true;
}

// Row i of L, then column i of U, then y_i of the forward substitution.
// False when the pivot is not positive.
bool eliminate(std::size_t i, const Profile& p, Storage& s) {
    const std::int32_t slots = p.upper + 1;
    const auto row_of = [&](std::size_t k) { return s.rows.data() + (k % at(slots)) * at(p.lower); };
    const auto first = at(p.first_column[i]);
    double* row = row_of(i);  // row[j - first] = L(i, j)
    std::fill_n(row, i - first, 0.0);
    for (auto k = at(s.lower_start[i]); k < at(s.lower_start[i + 1]); ++k)
        row[at(s.lower_column[k]) - first] = s.lower_value[k];

    // L(i, j) = (A(i, j) - sum over k < j of L(i, k) U(k, j)) / U(j, j). The
    // term of L(i, j - 1), just computed, comes last and from a register, so
    // that only it waits for the previous entry.
    double previous = 0.0, forward = 0.0;
    for (std::size_t j = first; j < i; ++j) {
        const auto top = at(p.first_row[j]);
        const double* u_j = s.u.get() + s.u_start[j];  // u_j[k - top] = U(k, j)
        const std::size_t from = std::max(first, top);
        double sum = row[j - first];
        for (std::size_t k = from; k + 1 < j; ++k) sum -= row[k - first] * u_j[k - top];
        if (from < j) sum -= previous * u_j[j - 1 - top];
        previous = sum * s.inverse_pivot[j];
        row[j - first] = previous;
        forward += previous * s.y[j];
    }
    s.y[i] -= forward;

    // U(k, i) = A(k, i) - sum over m < k of L(k, m) U(m, i), down the column.
    const auto top = at(p.first_row[i]);
    double* u_i = s.u.get() + s.u_start[i];
    for (std::size_t k = top; k <= i; ++k) {
        const auto k_first = at(p.first_column[k]);
        const double* row_k = row_of(k);
        double sum = u_i[k - top];
        for (std::size_t m = std::max(k_first, top); m < k; ++m) sum -= row_k[m - k_first] * u_i[m - top];
        u_i[k - top] = sum;
    }
    const double pivot = u_i[i - top];
    if (!(pivot > 0.0) || !std::isfinite(pivot)) return false;
    s.inverse_pivot[i] = 1.0 / pivot;
    return true;
}

}  // namespace

std::size_t Profile::solve_bytes(std::int32_t roots) const noexcept {
    const auto n = at(roots);
    const std::size_t doubles = u_numbers + 2 * n + static_cast<std::size_t>(upper + 1) * at(lower) + lower_entries;
    const std::size_t ints = lower_entries + 2 * (n + 1) + first_row.size() + first_column.size();
    return doubles * sizeof(double) + (n + 1) * sizeof(std::size_t) + ints * sizeof(std::int32_t);
}

bool profile_of(const ReducedSystem& system, Work& work, Profile& out) {
    const auto n = at(system.roots);
    out = Profile{};
    out.first_row.resize(n);
    out.first_column.resize(n);
    for (std::size_t i = 0; i < n; ++i) out.first_column[i] = static_cast<std::int32_t>(i);
    for (std::size_t j = 0; j < n; ++j) {
        if (j % columns_between_polls == 0 && !work.poll()) return false;
        const auto begin = at(system.column_starts[j]), end = at(system.column_starts[j + 1]);
        // rows are sorted and the diagonal is there: the first is at or above it
        out.first_row[j] = system.rows[begin];
        out.upper = std::max(out.upper, static_cast<std::int32_t>(j) - system.rows[begin]);
        out.u_numbers += j - at(system.rows[begin]) + 1;
        for (std::size_t k = begin; k < end; ++k) {
            const auto i = at(system.rows[k]);
            if (i <= j) continue;
            ++out.lower_entries;
            out.first_column[i] = std::min(out.first_column[i], static_cast<std::int32_t>(j));
        }
    }
    for (std::size_t i = 0; i < n; ++i)
        out.lower = std::max(out.lower, static_cast<std::int32_t>(i) - out.first_column[i]);
    return true;
}

bool solve_profile(const ReducedSystem& system, const Profile& profile, Work& work, ProfileSolution& out) {
    const auto n = at(system.roots);
    out = ProfileSolution{};
    Storage s;
    if (!fill(system, profile, work, s)) return false;
    s.y[at(system.start)] = 1.0;

    if (!work.enter(Stage::factor)) return false;
    for (std::size_t i = 0; i < n; ++i) {
        if (!work.poll()) return false;
        if (!eliminate(i, profile, s)) {
            out.singular_at = static_cast<std::int32_t>(i);
            out.pivot = s.u[s.u_start[i] + i - at(profile.first_row[i])];
            return true;
        }
    }

    if (!work.enter(Stage::solve)) return false;
    // U x = y, column by column from the last.
    for (std::size_t j = n; j-- > 0;) {
        if (j % columns_between_polls == 0 && !work.poll()) return false;
        const double x = s.y[j] * s.inverse_pivot[j];
        s.y[j] = x;
        const auto top = at(profile.first_row[j]);
        const double* u_j = s.u.get() + s.u_start[j];
        for (std::size_t k = top; k < j; ++k) s.y[k] -= u_j[k - top] * x;
    }
    out.visits = std::move(s.y);
    return true;
}

}  // namespace qv::odds
