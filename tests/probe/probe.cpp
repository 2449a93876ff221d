// _quorvex_probe: the native pieces of the strategy module exposed one by one,
// so the tests can hold each of them against the host's own behaviour, and
// the benchmarks' native baselines.
#include "common/args.hpp"
#include "common/call.hpp"
#include "common/module.hpp"
#include "host/modules.hpp"
#include "strategy/number_groups.hpp"
#include "strategy/simulate.hpp"
#include "strategy/spread_runs.hpp"
#include "strategy/native_amount.hpp"
#include "strategy/round2.hpp"
#include "strategy/wheel/wheel.hpp"

#include <cmath>
#include <cstring>
#include <random>
#include <string_view>

namespace qv {
namespace {

double as_double(PyObject* x) {
    const double v = PyFloat_AsDouble(x);
    if (v == -1.0 && PyErr_Occurred()) throw_error();
    return v;
}

// Counts, limits and seeds as 64-bit integers: `long` is 32 bits on Windows.
long long as_count(PyObject* x) {
    const long long v = PyLong_AsLongLong(x);
    if (v == -1 && PyErr_Occurred()) throw_error();
    return v;
}

// Counts the module takes as `long`: out of its range (past 2**31 on
// Windows) an OverflowError, never a count cut to its low half.
long as_long(PyObject* x) {
    const long v = PyLong_AsLong(x);
    if (v == -1 && PyErr_Occurred()) throw_error();
    return v;
}

// round2(x: float) -> float, the module's two-decimal rounding of a double.
PyObject* round2_fn(PyObject*, PyObject* x) {
    return boundary([&] { return real(round2(as_double(x))); });
}

// amount(op, x, y) -> int | float | bool: the native amount operation on two
// host numbers (y is the small constant for "times" and "over", and unused
// for "round2"). OverflowError when the result leaves the native range,
// TypeError when x or y has no native form.
PyObject* amount_fn(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
    return boundary([&]() -> Ref {
        if (nargs != 3) raise(PyExc_TypeError, "amount(op, x, y) takes 3 arguments");
        Py_ssize_t size;
        const char* op_text = PyUnicode_AsUTF8AndSize(args[0], &size);
        if (op_text == nullptr) throw_error();
        const std::string_view op(op_text, static_cast<std::size_t>(size));
        NativeAmount x, y;
        if (!NativeAmount::of(args[1], x)) raise(PyExc_TypeError, "x has no native form");
        auto host = [](const NativeAmount& r) {
            if (!r.in_range()) raise(PyExc_OverflowError, "the result leaves the native range");
            return r.to_host();
        };
        if (op == "round2") return host(round2(x));
        if (op == "times") return host(times(as_long(args[2]), x));
        if (op == "over") return host(over(x, as_long(args[2])));
        if (!NativeAmount::of(args[2], y)) raise(PyExc_TypeError, "y has no native form");
        if (op == "plus") return host(plus(x, y));
        if (op == "minus") return host(minus(x, y));
        if (op == "lt") return Ref::borrow(lt(x, y) ? Py_True : Py_False);
        if (op == "le") return Ref::borrow(le(x, y) ? Py_True : Py_False);
        if (op == "ge") return Ref::borrow(ge(x, y) ? Py_True : Py_False);
        if (op == "gt") return Ref::borrow(gt(x, y) ? Py_True : Py_False);
        raise(PyExc_ValueError, "unknown operation");
    });
}

// access() -> "direct" | "tuple": how the wheel reaches the generator's state.
PyObject* access_fn(PyObject*, PyObject*) {
    return boundary([] { return text(wheel::access() == wheel::Access::direct ? "direct" : "tuple"); });
}

// set_access(name) -> bool: chooses the access; False when "direct" is not
// available on this interpreter.
PyObject* set_access_fn(PyObject*, PyObject* name) {
    return boundary([&] {
        const char* s = PyUnicode_AsUTF8(name);
        if (s == nullptr) throw_error();
        const bool ok = wheel::set_access(std::string_view(s) == "direct" ? wheel::Access::direct
                                                                          : wheel::Access::tuple);
        return Ref::borrow(ok ? Py_True : Py_False);
    });
}

// stock() -> bool: whether the shared generator counts as the stock one.
PyObject* stock_fn(PyObject*, PyObject*) {
    return boundary([] { return Ref::borrow(wheel::stock_instance() ? Py_True : Py_False); });
}

// spins(n) -> list[int]: n draws of randint(0, 36) by the native wheel on the
// shared generator, its state written back.
PyObject* spins_fn(PyObject*, PyObject* n_obj) {
    return boundary([&] {
        const long long n = as_count(n_obj);
        PyObject* generator = wheel::stock_instance();
        if (generator == nullptr) raise(PyExc_RuntimeError, "the shared generator is not the stock one");
        Ref out = own(PyList_New(0));
        wheel::HostWheel w(generator);
        for (long long i = 0; i < n; ++i) append(out.get(), integer(w.draw_number()).get());
        return out;
    });
}

// spins_per_check() -> int: how many spins the wheel plays at most between
// two looks at the host's pending signals, on the access set_access chose.
// A test that counts the looks a call made bounds its spins by it.
PyObject* spins_per_check_fn(PyObject*, PyObject*) {
    return boundary([] {
        PyObject* generator = wheel::stock_instance();
        if (generator == nullptr) raise(PyExc_RuntimeError, "the shared generator is not the stock one");
        const wheel::HostWheel w(generator);  // writes back the state it read, unchanged
        return integer(w.spins_until_checkpoint());
    });
}

wheel::Mt19937 from_state(PyObject* state) {
    // (version, (625 ints), gauss_next) as random.getstate() gives it.
    if (!PyTuple_Check(state) || PyTuple_GET_SIZE(state) != 3) raise(PyExc_TypeError, "a getstate() tuple");
    PyObject* inner = PyTuple_GET_ITEM(state, 1);
    if (!PyTuple_Check(inner) || PyTuple_GET_SIZE(inner) != wheel::Mt19937::words + 1)
        raise(PyExc_TypeError, "a getstate() tuple");
    wheel::Mt19937 g{};
    for (int i = 0; i < wheel::Mt19937::words; ++i) {
        const unsigned long w = PyLong_AsUnsignedLong(PyTuple_GET_ITEM(inner, i));
        if (w == static_cast<unsigned long>(-1) && PyErr_Occurred()) throw_error();
        g.mt[i] = static_cast<std::uint32_t>(w);
    }
    g.index = static_cast<int>(as_count(PyTuple_GET_ITEM(inner, wheel::Mt19937::words)));
    return g;
}

// spins_between(before, after, limit) -> int | None: how many draws of
// randint(0, 36) lead from state `before` to state `after` (getstate()
// tuples), or None when `after` is not reached within `limit` draws or lies
// inside a draw (after a rejected word). Signal handlers run as it searches.
PyObject* spins_between_fn(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
    return boundary([&]() -> Ref {
        if (nargs != 3) raise(PyExc_TypeError, "spins_between(before, after, limit)");
        wheel::Mt19937 g = from_state(args[0]);
        const wheel::Mt19937 target = from_state(args[1]);
        const long long limit = as_count(args[2]);
        auto reached = [&] {
            return g.index == target.index && std::memcmp(g.mt, target.mt, sizeof g.mt) == 0;
        };
        for (long long n = 0; n <= limit; ++n) {
            if (reached()) return integer(n);
            if ((n & 0xfffff) == 0) check_interrupt();  // a long search can be ended
            for (;;) {  // one draw, word by word
                if ((g.next() >> 26) < 37) break;
                if (reached()) return Ref::borrow(Py_None);
            }
        }
        return Ref::borrow(Py_None);
    });
}

// draws(n) -> int: n draws as the native wheel makes them, on a copy of the
// shared generator's state (the shared one is left alone); their sum.
PyObject* draws_fn(PyObject*, PyObject* n_obj) {
    return boundary([&] {
        const long long n = as_count(n_obj);
        static const Name getstate{"getstate"};
        Ref state = call_method(host::modules().random, getstate);
        wheel::Mt19937 g = from_state(state.get());
        wheel::Draws draws;
        draws.reset(g.index);
        long long sum = 0;
        for (long long i = 0; i < n; ++i) sum += wheel::entry_number(draws.next(g.mt));
        return integer(sum);
    });
}

// draw_variants() -> list[str]: the draws' variants this processor runs,
// narrowest first.
PyObject* draw_variants_fn(PyObject*, PyObject*) {
    return boundary([] {
        Ref out = new_list();
        for (const wheel::DrawsVariant* v : wheel::runnable_draws()) append(out.get(), text(v->name).get());
        return out;
    });
}

// draws_variant() -> str: the variant this module's draws use.
PyObject* draws_variant_fn(PyObject*, PyObject*) {
    return boundary([] { return text(wheel::draws_variant().name); });
}

// set_draws(name) -> bool: makes this module's draws use that variant;
// False when the processor does not run it.
PyObject* set_draws_fn(PyObject*, PyObject* name) {
    return boundary([&] {
        const char* s = PyUnicode_AsUTF8(name);
        if (s == nullptr) throw_error();
        return Ref::borrow(wheel::choose_draws(s) ? Py_True : Py_False);
    });
}

const wheel::DrawsVariant& variant_named(PyObject* name) {
    const char* s = PyUnicode_AsUTF8(name);
    if (s == nullptr) throw_error();
    for (const wheel::DrawsVariant* v : wheel::runnable_draws())
        if (std::string_view(s) == v->name) return *v;
    raise(PyExc_ValueError, "no such draws variant on this processor");
}

void words_from(PyObject* words, std::uint32_t* mt) {
    if (!PyTuple_Check(words) || PyTuple_GET_SIZE(words) < wheel::block_words)
        raise(PyExc_TypeError, "a tuple of at least 624 words");
    for (int i = 0; i < wheel::block_words; ++i) {
        const unsigned long w = PyLong_AsUnsignedLong(PyTuple_GET_ITEM(words, i));
        if (w == static_cast<unsigned long>(-1) && PyErr_Occurred()) throw_error();
        mt[i] = static_cast<std::uint32_t>(w);
    }
}

// twist(name, words) -> tuple: the next block of the 624 words by that variant.
PyObject* twist_fn(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
    return boundary([&] {
        if (nargs != 2) raise(PyExc_TypeError, "twist(name, words)");
        const wheel::DrawsVariant& v = variant_named(args[0]);
        std::uint32_t mt[wheel::block_words];
        words_from(args[1], mt);
        v.twist(mt);
        Ref out = own(PyTuple_New(wheel::block_words));
        for (int i = 0; i < wheel::block_words; ++i)
            PyTuple_SET_ITEM(out.get(), i, own(PyLong_FromUnsignedLong(mt[i])).release());
        return out;
    });
}

// The entries variant v keeps from the words args[0] in [args[1], args[2]),
// into `entries`; how many. The words are left as they were (checked here).
int filtered(const wheel::DrawsVariant& v, PyObject* const* args, wheel::Entry* entries) {
    std::uint32_t mt[wheel::block_words], before[wheel::block_words];
    words_from(args[0], mt);
    std::memcpy(before, mt, sizeof mt);
    const long long from = as_count(args[1]), to = as_count(args[2]);
    if (from < 0 || to > wheel::block_words || from > to) raise(PyExc_ValueError, "0 <= from <= to <= 624");
    const int count = v.filter(mt, static_cast<int>(from), static_cast<int>(to), entries);
    if (std::memcmp(before, mt, sizeof mt) != 0) raise(PyExc_AssertionError, "the filter changed the words");
    return count;
}

// filter(name, words, from, to) -> list[(number, hit, index after, missed)]: the
// draws that variant keeps from the words [from, to).
PyObject* filter_fn(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
    return boundary([&] {
        if (nargs != 4) raise(PyExc_TypeError, "filter(name, words, from, to)");
        wheel::Entry entries[wheel::entry_room];
        const int count = filtered(variant_named(args[0]), args + 1, entries);
        Ref out = new_list();
        for (int i = 0; i < count; ++i) {
            const wheel::Entry e = entries[i];
            append(out.get(), own(Py_BuildValue("(iiiO)", wheel::entry_number(e), static_cast<int>(wheel::entry_hit(e)),
                                                wheel::entry_index(e), wheel::entry_missed(e) ? Py_True : Py_False)).get());
        }
        return out;
    });
}

// runs(name, words, from, to, cap) -> list[(position, misses, hit)]: the
// runs of the draws filter() keeps: each hit's position among them, the
// misses before it (capped at `cap`) and its hit.
PyObject* runs_fn(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
    return boundary([&] {
        if (nargs != 5) raise(PyExc_TypeError, "runs(name, words, from, to, cap)");
        const wheel::DrawsVariant& v = variant_named(args[0]);
        const long long cap = as_count(args[4]);
        if (cap < 0 || cap > 0x3ff) raise(PyExc_ValueError, "0 <= cap <= 1023");
        wheel::Entry entries[wheel::entry_room] = {};
        wheel::Run runs[wheel::entry_room];
        const int found = v.runs(entries, filtered(v, args + 1, entries), static_cast<int>(cap), runs);
        Ref out = new_list();
        for (int i = 0; i < found; ++i) {
            const wheel::Run r = runs[i];
            append(out.get(), own(Py_BuildValue("(iii)", wheel::run_position(r), wheel::run_misses(r),
                                                static_cast<int>(wheel::run_hit(r)))).get());
        }
        return out;
    });
}

// straightforward(base_unit, initial_balance, goal, max_loss, plays, seed)
//   -> (reached, spins)
// The rule as a plain native loop would write it: std::mt19937, doubles,
// rounding as nearbyint(x * 100) / 100. The benchmarks' native baseline.
PyObject* straightforward_fn(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
    return boundary([&] {
        if (nargs != 6) raise(PyExc_TypeError, "straightforward takes 6 arguments");
        const double unit = as_double(args[0]), start = as_double(args[1]), goal = as_double(args[2]),
                     max_loss = as_double(args[3]);
        const long long plays = as_count(args[4]);
        std::mt19937 gen(static_cast<std::uint32_t>(as_count(args[5])));
        auto r2 = [](double x) { return std::nearbyint(x * 100) / 100; };
        long long reached = 0, spins = 0;
        for (long long p = 0; p < plays; ++p) {
            double balance = r2(start), bet = r2(20 * unit);
            while (balance < start + goal && balance >= (start - max_loss) + bet) {
                balance = r2(balance - bet);
                std::uint32_t r;
                do r = gen() >> 26;
                while (r >= 37);
                ++spins;
                if (r == 0)
                    balance = r2(balance + (36 * bet) / 20);
                else if (r >= 13 && r <= 18)
                    balance = r2(balance + (6 * bet) / 4);
                else if (r >= 19)
                    balance = r2(balance + (28 * bet) / 20);
                bet = (r >= 1 && r <= 12) ? r2(2 * bet) : r2(20 * unit);
            }
            if (balance >= start + goal) ++reached;
            if ((p & 255) == 0) check_interrupt();
        }
        return own(Py_BuildValue("(ll)", reached, spins));
    });
}

// reached_in_runs(base_unit, initial_balance, goal, max_loss, runs) -> int:
// how many of `runs` runs back to back, as Quorvex_Percentage runs them on
// this module's namespace, reached the goal.
PyObject* reached_in_runs_fn(PyObject* module, PyObject* const* args, Py_ssize_t nargs) {
    return boundary([&] {
        if (nargs != 5) raise(PyExc_TypeError, "reached_in_runs takes 5 arguments");
        PyObject* const play[4] = {args[0], args[1], args[2], args[3]};
        return integer(reached_in_runs(module, play, as_long(args[4])));
    });
}

// spread(least_words, warm_words, chunk_blocks) -> (stretches, stopped_early,
// chunks, gap_plays): sets when the runs go on several threads and how they are cut
// (None leaves a setting; chunk_blocks 0: sized by the plays), and gives
// what the stretches did so far.
PyObject* spread_fn(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
    return boundary([&] {
        if (nargs != 3) raise(PyExc_TypeError, "spread takes 3 arguments");
        SpreadTuning& t = spread_tuning();
        if (args[0] != Py_None) t.least_words = as_double(args[0]);
        if (args[1] != Py_None) t.warm_words = as_count(args[1]);
        if (args[2] != Py_None) t.chunk_blocks = as_count(args[2]);
        const SpreadCounts c = spread_counts();
        return own(Py_BuildValue("(LLLL)", static_cast<long long>(c.stretches),
                                 static_cast<long long>(c.stopped_early), static_cast<long long>(c.chunks),
                                 static_cast<long long>(c.gap_plays)));
    });
}

// Quorvex_Simulator(base_unit, initial_balance, goal, max_loss) and
// Quorvex_Percentage(..., already_checked), by position: the strategy
// module's work on this module's own wheel (whose access set_access
// chooses) and namespace.
PyObject* simulator_fn(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
    return boundary([&] {
        if (nargs != 4) raise(PyExc_TypeError, "Quorvex_Simulator takes 4 arguments");
        return simulator(args[0], args[1], args[2], args[3]);
    });
}

PyObject* percentage_fn(PyObject* module, PyObject* const* args, Py_ssize_t nargs) {
    return boundary([&] {
        if (nargs != 5) raise(PyExc_TypeError, "Quorvex_Percentage takes 5 arguments");
        return percentage(module, args[0], args[1], args[2], args[3], args[4]);
    });
}

PyMethodDef functions[] = {
    {"Quorvex_Simulator", as_cfunction(simulator_fn), METH_FASTCALL, nullptr},
    {"Quorvex_Percentage", as_cfunction(percentage_fn), METH_FASTCALL, nullptr},
    {"round2", round2_fn, METH_O, nullptr},
    {"amount", as_cfunction(amount_fn), METH_FASTCALL, nullptr},
    {"access", access_fn, METH_NOARGS, nullptr},
    {"set_access", set_access_fn, METH_O, nullptr},
    {"stock", stock_fn, METH_NOARGS, nullptr},
    {"spins", spins_fn, METH_O, nullptr},
    {"spins_per_check", spins_per_check_fn, METH_NOARGS, nullptr},
    {"spins_between", as_cfunction(spins_between_fn),
     METH_FASTCALL, nullptr},
    {"reached_in_runs", as_cfunction(reached_in_runs_fn), METH_FASTCALL, nullptr},
    {"spread", as_cfunction(spread_fn), METH_FASTCALL, nullptr},
    {"draws", draws_fn, METH_O, nullptr},
    {"draw_variants", draw_variants_fn, METH_NOARGS, nullptr},
    {"draws_variant", draws_variant_fn, METH_NOARGS, nullptr},
    {"set_draws", set_draws_fn, METH_O, nullptr},
    {"twist", as_cfunction(twist_fn), METH_FASTCALL, nullptr},
    {"filter", as_cfunction(filter_fn), METH_FASTCALL, nullptr},
    {"runs", as_cfunction(runs_fn), METH_FASTCALL, nullptr},
    {"straightforward", as_cfunction(straightforward_fn),
     METH_FASTCALL, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef definition = {
    PyModuleDef_HEAD_INIT, "_quorvex_probe", "Internal probe of Quorvex's native pieces, for tests.",
    -1, functions, nullptr, nullptr, nullptr, nullptr,
};

// The probe binds the host modules as the strategy module does (its own copy
// of them: it is a library of its own).
Ref initialise() {
    Ref module = own(PyModule_Create(&definition));
    host::bind();
    make_host_groups();
    wheel::bind();
    keep_own_functions(module.get());
    return module;
}

}  // namespace
}  // namespace qv

PyMODINIT_FUNC PyInit__quorvex_probe() {
    return qv::boundary([] { return qv::initialise(); });
}
