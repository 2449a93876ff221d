// The roots' system (I - R)^T v = e_start solved by Gaussian elimination in
// its profile, without row exchanges.
//
// Without exchanges, L's row i starts at the first column of the system's
// row i, and U's column j at the first row of the system's column j: the
// factor fills nothing outside that profile. (I - R)^T is column diagonally
// dominant (a root's run goes on to other roots with a chance of at most its
// diagonal), so elimination without exchanges is stable, every pivot is
// positive, and partial pivoting would choose the same pivots.
//
// In the roots' order a hit lands a few rows above the diagonal and a run
// of misses far below it: U's columns are short, L's rows long. With one
// right-hand side L is used up as it is made: the forward substitution takes
// row i as soon as it is computed, and only the next `upper` columns of U
// read it again. So the solve keeps U, the last upper + 1 rows of L and the
// system's own entries: memory of the order of the system, however far the
// runs of misses reach (without a table limit the full factor grows with the
// square of the balances).
#pragma once

#include "odds/reduced_system.hpp"
#include "odds/work.hpp"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qv::odds {

struct Profile {
    std::vector<std::int32_t> first_row;     // per column j: where U's column j starts
    std::vector<std::int32_t> first_column;  // per row i: where L's row i starts
    std::int32_t upper = 0;                  // the most rows a column of U reaches above its diagonal
    std::int32_t lower = 0;                  // the most columns a row of L reaches left of its diagonal
    std::size_t u_numbers = 0;               // U's entries, diagonals included
    std::size_t lower_entries = 0;           // the system's entries below the diagonal

    // The bytes the solve takes for its storage, this profile included.
    std::size_t solve_bytes(std::int32_t roots) const noexcept;
};

// The profile of `system`, within the fill stage of `work`; false when the
// work stopped.
bool profile_of(const ReducedSystem& system, Work& work, Profile& out);

struct ProfileSolution {
    std::vector<double> visits;     // per root, when solved
    std::int32_t singular_at = -1;  // else the root whose pivot was not positive
    double pivot = 0.0;             // and that pivot
};

// The fill, factor and solve stages of `work`: false when the work stopped.
// Throws std::bad_alloc when memory runs out.
bool solve_profile(const ReducedSystem& system, const Profile& profile, Work& work, ProfileSolution& out);

}  // namespace qv::odds
