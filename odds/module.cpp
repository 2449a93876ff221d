// Module quorvex_odds._chain: the rule's chain for the Python side, which
// solves it. Not a module of the host's: it binds none of the host's modules.
//
//   build_chain(base_unit, initial_balance, goal, max_loss, table_limit,
//               state_limit) -> dict
//
// table_limit None is the simulator's rule, a positive number the live
// session's. The dict holds the chain as flat little tables of bytes (native
// byte order), for numpy.frombuffer:
//
//   start                  int: the coded index of the opening state
//   next                   int32, 4 per playing state (chain.hpp's coding)
//   balance, bet           float64 per playing state: its value (exact, for
//                          an integer as for a float)
//   end_balance, end_bet   the same per end
//   end_outcome            uint8 per end: 0 Won, 1 Lost, 2 Table Limit, 3 Tied
//   factor_estimate        float: the LU factor's estimated size (factor_size.hpp)
//
//   build_system(...same arguments..., band_limit) -> dict
//
// The same chain, refused alike, as the smaller system of its roots
// (reduced_system.hpp), for the solve of its odds alone:
//
//   start, roots           int: the opening root (or end, coded), the roots' count
//   states                 int: the chain's playing states
//   lower, upper, band     when the band's storage takes at most band_limit
//                          numbers: (I - R)^T as LAPACK's gbsv takes it, in
//                          a Band (band_object.hpp), and its reach below and
//                          above the diagonal
//   column_starts, rows    otherwise: int32, values float64, (I - R)^T in
//                          compressed columns
//   flow_root, flow_end    int32, flow_chance float64: the steps into the ends
//   spins                  float64 per root
//   end_balance, end_outcome, factor_estimate   as above
//
//   solve_band(band, start) -> (visits, info)
//
// The Band of a build_system dict solved from root `start`, once, without
// the interpreter lock (band_object.hpp): `visits` is float64 bytes per
// root, `info` LAPACK's: 0, or i > 0 when the factor is singular (visits
// then mean nothing).
//
// Amounts that the chain cannot hold exactly, chains too large to solve (by
// their states or their factor's estimated size) and a table limit that is
// not a positive number are refused with one line.
#include "common/args.hpp"
#include "common/call.hpp"
#include "common/lock.hpp"
#include "odds/band_object.hpp"
#include "odds/chain.hpp"
#include "odds/factor_size.hpp"
#include "odds/reduced_system.hpp"

#include <cmath>
#include <optional>
#include <string>
#include <vector>

namespace qv::odds {

namespace {

// The largest chain that is solved: at most this many playing states, and
// an LU factor estimated at most this many numbers (factor_size.hpp); the
// two keep a solve within about five gigabytes of memory. The factor grows
// faster than the chain, with the square of its balances when no table
// limit caps the bet.
constexpr std::size_t max_states = 2'500'000;
constexpr double max_factor = 2.5e8;

// The largest band that is solved as a band (reduced_system.hpp): 2.4 GB of
// doubles, within the same five gigabytes, and far below the 2**31 numbers a
// LAPACK with 32-bit indices can address. A wider system goes to the sparse
// LU, which keeps only the band's entries that fill.
constexpr long long max_band = 300'000'000;

// A host int or float held exactly, or a one-line refusal naming `name`.
NativeAmount amount_argument(const char* name, PyObject* value) {
    NativeAmount a;
    if (NativeAmount::of(value, a)) {
        if (!a.is_finite()) raise_format(PyExc_ValueError, "%s must be a finite number, not %R", name, value);
        return a;
    }
    if (PyLong_CheckExact(value))
        raise_format(PyExc_ValueError,
                     "%s = %R is beyond +-2**53, the range in which the chain holds integers exactly",
                     name, value);
    raise_format(PyExc_TypeError, "%s must be an int or a float, not %.100s", name, Py_TYPE(value)->tp_name);
}

std::optional<NativeAmount> table_limit_argument(PyObject* value) {
    if (value == Py_None) return std::nullopt;
    NativeAmount a;
    if (!NativeAmount::of(value, a) || !a.is_finite() || !gt(a, NativeAmount::whole(0)))
        raise_format(PyExc_ValueError,
                     "table_limit must be a positive number (the table's limit for the zero stake), not %R",
                     value);
    return a;
}

[[noreturn]] void refuse(Refusal why, const Play& play, std::size_t state_limit) {
    switch (why) {
        case Refusal::too_many_states:
            raise_format(PyExc_ValueError,
                         "the chain has more than %zu playing states, the most that is built: its "
                         "tables and its solve take memory that grows faster than the chain",
                         state_limit);
        case Refusal::out_of_range:
            raise(PyExc_ValueError,
                  "an amount of the chain leaves the exact range (integers within +-2**53, finite "
                  "floats); it is refused rather than approximated");
        default: {
            Ref bet = rule::opening_bet(play.base_unit).to_host();
            raise_format(PyExc_ValueError,
                         "base_unit gives an opening bet of %R (20 base units rounded to two decimals); "
                         "it must be above 0, or the play never ends",
                         bet.get());
        }
    }
}

[[noreturn]] void refuse_factor(const Chain& chain, double factor) {
    Ref estimate = integer(std::llround(factor)), limit = integer(std::llround(max_factor));
    raise_format(PyExc_ValueError,
                 "the chain of %zu playing states would have an LU factor of about %R numbers "
                 "(its balances times its largest bet in balance steps), above the limit of %R that "
                 "keeps a solve within about five gigabytes",
                 chain.playing.size(), estimate.get(), limit.get());
}

template <class T>
Ref bytes_of(const std::vector<T>& v) {
    return own(PyBytes_FromStringAndSize(reinterpret_cast<const char*>(v.data()),
                                         static_cast<Py_ssize_t>(v.size() * sizeof(T))));
}

void put(PyObject* dict, const char* key, const Ref& value) {
    check(PyDict_SetItemString(dict, key, value.get()));
}

// The states' values under `prefix`.
void put_states(PyObject* dict, const std::string& prefix, const std::vector<State>& states) {
    std::vector<double> balance, bet;
    balance.reserve(states.size());
    bet.reserve(states.size());
    for (const State& s : states) {
        balance.push_back(s.balance.as_double());
        bet.push_back(s.bet.as_double());
    }
    put(dict, (prefix + "balance").c_str(), bytes_of(balance));
    put(dict, (prefix + "bet").c_str(), bytes_of(bet));
}

Ref chain_dict(const Chain& chain) {
    Ref dict = own(PyDict_New());
    put(dict.get(), "start", integer(chain.start));
    std::vector<std::int32_t> next;
    next.reserve(chain.next.size() * 4);
    for (const auto& targets : chain.next) next.insert(next.end(), targets.begin(), targets.end());
    put(dict.get(), "next", bytes_of(next));
    put_states(dict.get(), "", chain.playing);
    put_states(dict.get(), "end_", chain.ends);
    std::vector<std::uint8_t> outcomes;
    outcomes.reserve(chain.outcomes.size());
    for (Outcome o : chain.outcomes) outcomes.push_back(static_cast<std::uint8_t>(o));
    put(dict.get(), "end_outcome", bytes_of(outcomes));
    return dict;
}

constexpr Parameters<6> build_parameters{
    "build_chain", {"base_unit", "initial_balance", "goal", "max_loss", "table_limit", "state_limit"}};
constexpr Parameters<7> system_parameters{
    "build_system",
    {"base_unit", "initial_balance", "goal", "max_loss", "table_limit", "state_limit", "band_limit"}};

// The chain of the first six arguments, or its refusal; `factor` its factor's estimate.
template <std::size_t N>
Chain checked_chain(const std::array<PyObject*, N>& a, double& factor) {
    Play play{amount_argument("base_unit", a[0]), amount_argument("initial_balance", a[1]),
              amount_argument("goal", a[2]), amount_argument("max_loss", a[3]),
              table_limit_argument(a[4])};
    const auto limit = static_cast<std::size_t>(
        int_argument("state_limit", a[5], 1, static_cast<long long>(max_states)));
    Chain chain;
    const Refusal why = build_chain(play, limit, chain);
    if (why != Refusal::none) refuse(why, play, limit);
    {
        LockReleased released;  // the chain is native: other host threads go on meanwhile
        factor = factor_size_estimate(chain);
    }
    if (factor > max_factor) refuse_factor(chain, factor);
    return chain;
}

Ref build(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    double factor = 0.0;
    const Chain chain = checked_chain(build_parameters.bind(args, nargs, kwnames), factor);
    Ref dict = chain_dict(chain);
    put(dict.get(), "factor_estimate", real(factor));
    return dict;
}

// The roots' system under "lower", "upper" and "band" when its band takes at
// most `band_limit` numbers, else in compressed columns.
void put_roots_system(PyObject* dict, const ReducedSystem& reduced, long long band_limit) {
    Band band;
    {
        LockReleased released;
        band = band_of(reduced);
    }
    const std::size_t numbers = band.rows() * static_cast<std::size_t>(reduced.roots);
    if (numbers <= static_cast<unsigned long long>(band_limit)) {
        put(dict, "band", new_band(reduced, band));
        put(dict, "lower", integer(band.lower));
        put(dict, "upper", integer(band.upper));
        return;
    }
    put(dict, "column_starts", bytes_of(reduced.column_starts));
    put(dict, "rows", bytes_of(reduced.rows));
    put(dict, "values", bytes_of(reduced.values));
}

Ref system(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    double factor = 0.0;
    const auto a = system_parameters.bind(args, nargs, kwnames);
    const long long band_limit = int_argument("band_limit", a[6], 0, max_band);
    Chain chain = checked_chain(a, factor);
    const auto states = static_cast<long long>(chain.playing.size());
    ReducedSystem reduced;
    std::vector<double> end_balance;
    std::vector<std::uint8_t> outcomes;
    {
        LockReleased released;  // native work on native memory, the chain freed in it
        reduced = reduce(chain);
        end_balance.reserve(chain.ends.size());
        for (const State& s : chain.ends) end_balance.push_back(s.balance.as_double());
        outcomes.reserve(chain.outcomes.size());
        for (Outcome o : chain.outcomes) outcomes.push_back(static_cast<std::uint8_t>(o));
        chain = Chain{};
    }
    Ref dict = own(PyDict_New());
    put(dict.get(), "start", integer(reduced.start));
    put(dict.get(), "roots", integer(reduced.roots));
    put(dict.get(), "states", integer(states));
    put_roots_system(dict.get(), reduced, band_limit);
    put(dict.get(), "flow_root", bytes_of(reduced.flow_root));
    put(dict.get(), "flow_end", bytes_of(reduced.flow_end));
    put(dict.get(), "flow_chance", bytes_of(reduced.flow_chance));
    put(dict.get(), "spins", bytes_of(reduced.spins));
    put(dict.get(), "end_balance", bytes_of(end_balance));
    put(dict.get(), "end_outcome", bytes_of(outcomes));
    put(dict.get(), "factor_estimate", real(factor));
    {
        LockReleased released;  // the rest freed without the lock too
        reduced = ReducedSystem{};
        end_balance = {};
        outcomes = {};
    }
    return dict;
}

constexpr Parameters<2> solve_band_parameters{"solve_band", {"band", "start"}};

Ref band_solution(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    const auto a = solve_band_parameters.bind(args, nargs, kwnames);
    const BandSolution solution = solve_band_object(a[0], a[1]);
    Ref out = own(PyTuple_New(2));
    PyTuple_SET_ITEM(out.get(), 0, bytes_of(solution.visits).release());
    PyTuple_SET_ITEM(out.get(), 1, integer(solution.info).release());
    return out;
}

PyObject* build_fn(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return boundary([&] { return build(args, nargs, kwnames); });
}

PyObject* system_fn(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return boundary([&] { return system(args, nargs, kwnames); });
}

PyObject* solve_band_fn(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return boundary([&] { return band_solution(args, nargs, kwnames); });
}

PyMethodDef functions[] = {
    {"build_chain", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(build_fn)),
     METH_FASTCALL | METH_KEYWORDS, nullptr},
    {"build_system", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(system_fn)),
     METH_FASTCALL | METH_KEYWORDS, nullptr},
    {"solve_band", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(solve_band_fn)),
     METH_FASTCALL | METH_KEYWORDS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef definition = {
    PyModuleDef_HEAD_INIT, "quorvex_odds._chain",
    "The Quorvex rule's absorbing Markov chain, built on exact amounts.", -1, functions,
    nullptr, nullptr, nullptr, nullptr,
};

Ref initialise() {
    Ref module = own(PyModule_Create(&definition));
    check(PyModule_AddObjectRef(module.get(), "STATE_LIMIT", integer(static_cast<long long>(max_states)).get()));
    check(PyModule_AddObjectRef(module.get(), "FACTOR_LIMIT", real(max_factor).get()));
    check(PyModule_AddObjectRef(module.get(), "BAND_LIMIT", integer(max_band).get()));
    add_band_type(module.get());
    check(PyModule_AddObjectRef(module.get(), "INTEGER_RANGE", integer(NativeAmount::limit).get()));
    return module;
}

}  // namespace

}  // namespace qv::odds

PyMODINIT_FUNC PyInit__chain() {
    return qv::boundary([] { return qv::odds::initialise(); });
}
