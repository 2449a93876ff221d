// The number groups of both variants as host lists, for settling winning
// numbers that come from the host (any value), with the host's own
// membership test. Created once, when the module is initialised.
#pragma once

#include "common/ref.hpp"
#include "strategy/rule.hpp"

namespace qv {

struct HostGroups {
    PyObject* winning_numbers_0;
    PyObject* winning_numbers_1;
    PyObject* winning_numbers_2;
    PyObject* winning_numbers;  // the three concatenated: tells a hit from a miss
};

// Builds the lists of both variants (throws PyErrOccurred).
void make_host_groups();
const HostGroups& host_groups(rule::Variant v) noexcept;

// `number in winning_numbers`, then the first group that holds it.
rule::Hit host_hit_of(const HostGroups& g, PyObject* number);

}  // namespace qv
