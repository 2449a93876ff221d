/*
 * Builds each variant's groups once as host lists that are never released, then classifies host
 * numbers by membership in them; make_host_groups must succeed first, as the pointers are null
 * until then.
 */
#include "strategy/number_groups.hpp"

#include "common/call.hpp"

namespace qv {

namespace {

HostGroups low{}, high{};

Ref range_list(long first, long last) {
    Ref list = new_list();
    for (long n = first; n <= last; ++n) append(list.get(), integer(n).get());
    return list;
}

HostGroups make(rule::Variant v) {
    const rule::Groups g = rule::groups(v);
    Ref g0 = range_list(0, 0);
    Ref g1 = range_list(g.six_first, g.six_last);
    Ref g2 = range_list(g.half_first, g.half_last);
    Ref first_two = own(PySequence_Concat(g0.get(), g1.get()));
    Ref all = own(PySequence_Concat(first_two.get(), g2.get()));
    return HostGroups{g0.release(), g1.release(), g2.release(), all.release()};
}

bool holds(PyObject* list, PyObject* number) { return check(PySequence_Contains(list, number)) != 0; }

}  // namespace

void make_host_groups() {
    if (low.winning_numbers != nullptr) return;
    // low is assigned last because its winning_numbers marks the build as done: if making high
    // throws, it stays null and a later call builds again.
    HostGroups l = make(rule::Variant::low);
    high = make(rule::Variant::high);
    low = l;
}

const HostGroups& host_groups(rule::Variant v) noexcept { return v == rule::Variant::low ? low : high; }

rule::Hit host_hit_of(const HostGroups& g, PyObject* number) {
    // For low, 20 passes here, is not 0 and lies in 19 to 24, giving six_line; 30 stops here as a
    // miss.
    if (!holds(g.winning_numbers, number)) return rule::Hit::miss;
    if (holds(g.winning_numbers_0, number)) return rule::Hit::zero;
    if (holds(g.winning_numbers_1, number)) return rule::Hit::six_line;
    if (holds(g.winning_numbers_2, number)) return rule::Hit::half;
    return rule::Hit::unpaid;
}

}  // namespace qv
