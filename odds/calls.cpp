/*
 * Takes the host's arguments, turns them into native amounts and limits, has a chain built or a
 * play solved, and hands back a structure sequence or raises. Both entry points, chain_tables and
 * play_figures, follow one path: arguments are checked first, the work runs inside a Work scope,
 * its ending is kept as plain values, and errors and results are made once that scope has closed.
 * The two result types are shared pointers set by add_result_types, which must run before either
 * entry point builds a result.
 */
#include "odds/calls.hpp"

#include "common/args.hpp"
#include "common/call.hpp"
#include "common/lock.hpp"
#include "odds/play_odds.hpp"

#include <new>
#include <optional>
#include <vector>

namespace qv::odds {

namespace {

// ---------------------------------------------------------------- arguments

// Whether `type`, a subclass of `base`, adds, subtracts, multiplies, divides,
// compares and rounds with base's own operations, as bool and a plain
// subclass of int or float do (numpy's float64 does not: it rounds its own way).
bool arithmetic_as(PyTypeObject* type, PyTypeObject* base) {
    // A subclass that overrides nothing inherits the same slot functions, so comparing pointers
    // finds an override without running any of the subclass's code.
    const PyNumberMethods* mine = type->tp_as_number;
    const PyNumberMethods* theirs = base->tp_as_number;
    if (mine == nullptr || mine->nb_add != theirs->nb_add || mine->nb_subtract != theirs->nb_subtract ||
        mine->nb_multiply != theirs->nb_multiply || mine->nb_true_divide != theirs->nb_true_divide ||
        type->tp_richcompare != base->tp_richcompare)
        return false;
    // Rounding has no slot of its own, so it is looked up by name; an inherited __round__ is the
    // very same object on both types, which makes identity the right test.
    static const Name round_name{"__round__"};
    const Ref own_round = attr(reinterpret_cast<PyObject*>(type), round_name);
    const Ref base_round = attr(reinterpret_cast<PyObject*>(base), round_name);
    return own_round.get() == base_round.get();
}

// `value` as an exact int or float of the same value, when it is an int or
// a float or a subclass of them that does arithmetic as they do; an empty
// Ref when it is neither; TypeError for a subclass with arithmetic of its own.
Ref plain_number(const char* name, PyObject* value) {
    if (PyLong_CheckExact(value) || PyFloat_CheckExact(value)) return Ref::borrow(value);
    const bool whole = PyLong_Check(value);
    if (!whole && !PyFloat_Check(value)) return Ref();
    const char* kind = whole ? "int" : "float";
    if (!arithmetic_as(Py_TYPE(value), whole ? &PyLong_Type : &PyFloat_Type))
        raise_format(PyExc_TypeError,
                     "%s is a %.100s, a subclass of %s with arithmetic of its own, which the chain "
                     "cannot follow: pass %s(%s)",
                     name, Py_TYPE(value)->tp_name, kind, kind, name);
    // Both ways drop the subclass and keep the value: True becomes the int 1, and a float subclass
    // is read straight from its stored double.
    return whole ? own(PyNumber_Index(value)) : real(PyFloat_AS_DOUBLE(value));
}

// A host number held exactly, or a one-line refusal naming `name`.
NativeAmount amount_argument(const char* name, PyObject* value) {
    // An empty plain means neither int nor float and ends in the TypeError at the bottom. Messages
    // quote the caller's own value, not the plain copy.
    const Ref plain = plain_number(name, value);
    NativeAmount a;
    if (plain && NativeAmount::of(plain.get(), a)) {
        // Infinities and NaN are floats that can convert, so they need this test of their own; a
        // value that does not convert falls through to the range error.
        if (!a.is_finite()) raise_format(PyExc_ValueError, "%s must be a finite number, not %R", name, value);
        return a;
    }
    if (plain)
        raise_format(PyExc_ValueError,
                     "%s = %R is beyond +-2**53, the range in which the chain holds integers exactly",
                     name, value);
    raise_format(PyExc_TypeError, "%s must be an int or a float, not %.100s", name, Py_TYPE(value)->tp_name);
}

// None gives an empty optional. Any other unusable value gets the same ValueError, even a string,
// which amount_argument would answer with a TypeError; only a subclass with its own arithmetic
// still raises TypeError, from plain_number.
std::optional<NativeAmount> table_limit_argument(PyObject* value) {
    if (value == Py_None) return std::nullopt;
    const Ref plain = plain_number("table_limit", value);
    NativeAmount a;
    // The order matters: plain is tested before it is dereferenced, and a is compared only once it
    // is filled and finite. The comparison is strict, so 0 is refused and 0.5 passes.
    if (!plain || !NativeAmount::of(plain.get(), a) || !a.is_finite() || !gt(a, NativeAmount::whole(0)))
        raise_format(PyExc_ValueError,
                     "table_limit must be a positive number (the table's limit for the zero stake), not %R",
                     value);
    return a;
}

// Reads the first five arguments in their fixed order. Braces evaluate from left to right, so when
// several are bad the first one is reported.
Play play_argument(PyObject* const* a) {
    return Play{amount_argument("base_unit", a[0]), amount_argument("initial_balance", a[1]),
                amount_argument("goal", a[2]), amount_argument("max_loss", a[3]), table_limit_argument(a[4])};
}

// The lower bound of 1 keeps a negative number from wrapping round to a huge size in the cast.
std::size_t state_limit_argument(PyObject* value) {
    return static_cast<std::size_t>(int_argument("state_limit", value, 1, static_cast<long long>(max_states)));
}

// ---------------------------------------------------------------- refusals

[[noreturn]] void refuse(Refusal why, const Play& play, std::size_t state_limit) {
    switch (why) {
        case Refusal::too_many_states:
            raise_format(PyExc_ValueError,
                         "the chain has more than %zu playing states, the most that is built: its "
                         "tables and its solve take memory and time that grow faster than the chain",
                         state_limit);
        case Refusal::out_of_range:
            raise(PyExc_ValueError,
                  "an amount of the chain leaves the exact range (integers within +-2**53, finite "
                  "floats); it is refused rather than approximated");
        // The default speaks of the opening bet alone, so any other reason that got here would be
        // misreported; chain_tables deals with none and stopped before it calls.
        default: {
            // The refusal carries no amount, so the bet is worked out again for the message: a
            // base_unit of 0.0001 gives 20 * 0.0001 = 0.002, which rounds to 0.0.
            Ref bet = rule::opening_bet(play.base_unit).to_host();
            raise_format(PyExc_ValueError,
                         "base_unit gives an opening bet of %R (20 base units rounded to two decimals); "
                         "it must be above 0, or the play never ends",
                         bet.get());
        }
    }
}

// Each text completes "out of memory while ...". With no default in the switch, a compiler can
// warn when a new stage has no text.
const char* doing(Stage stage) {
    switch (stage) {
        case Stage::build: return "building the chain";
        case Stage::reduce: return "folding the chain's runs of doubled bets into its roots";
        case Stage::fill: return "laying out the roots' system for its LU factor";
        case Stage::factor: return "factorising the roots' system";
        case Stage::solve: return "solving the roots' system";
        case Stage::free: return "giving the solve's storage back";
    }
    return "solving";
}

[[noreturn]] void out_of_memory(Stage stage, const Figures& f) {
    // Each stage quotes just the figures that mean something by then: during the build the states
    // are a count so far, and the roots are named only after the reduction that yields them.
    if (stage == Stage::build)
        raise_format(PyExc_MemoryError, "out of memory while %s (at %zu playing states)", doing(stage), f.states);
    if (stage == Stage::reduce)
        raise_format(PyExc_MemoryError, "out of memory while %s (a chain of %zu playing states)", doing(stage),
                     f.states);
    raise_format(PyExc_MemoryError, "out of memory while %s (a chain of %zu playing states, %zu roots)",
                 doing(stage), f.states, f.roots);
}

// Reports how the work ended, unless it solved the play.
void report(const PlayOdds& done, const Play& play, std::size_t state_limit, long long memory_limit) {
    const Figures& f = done.figures;
    // No case needs a break: solved returns and the others end in a throw. The lock must be held
    // here, since the messages are built from host objects.
    switch (done.ending) {
        case Ending::solved: return;
        case Ending::stopped: throw_error();  // the handler's error is set
        case Ending::refused: refuse(done.refusal, play, state_limit);
        case Ending::out_of_memory: out_of_memory(done.stage, f);
        case Ending::too_much_memory: {
            Ref needs = integer(static_cast<long long>(f.solve_bytes)), limit = integer(memory_limit);
            raise_format(PyExc_ValueError,
                         "the roots' system of %zu roots (a chain of %zu playing states) would take %R bytes "
                         "to solve, above memory_limit = %R",
                         f.roots, f.states, needs.get(), limit.get());
        }
        case Ending::unsolvable:
            raise_format(PyExc_ValueError,
                         "the chain's plays take too long to end for its equations to be solved in double "
                         "precision (%s)",
                         done.why.c_str());
    }
}

// ---------------------------------------------------------------- results

PyStructSequence_Field tables_fields[] = {
    {"start", "the coded index of the opening state (n >= 0 playing state n, n < 0 end -1 - n)"},
    {"next", "int32 bytes, the four targets of each playing state, by way"},
    {"balance", "float64 bytes, each playing state's balance"},
    {"bet", "float64 bytes, each playing state's coming bet"},
    {"end_balance", "float64 bytes, each end's balance"},
    {"end_bet", "float64 bytes, each end's coming bet"},
    {"end_outcome", "uint8 bytes, each end's outcome: 0 Won, 1 Lost, 2 Table Limit, 3 Tied"},
    {nullptr, nullptr},
};
// The last number is how many fields the host sees, here all seven. It must change together with
// the field list and with the count and order in tables_in_bytes.
PyStructSequence_Desc tables_desc = {"quorvex_odds._chain.ChainTables", "The tables of a chain as built.",
                                     tables_fields, 7};

// The first four follow the outcome codes 0 to 3 used in end_outcome, and figures_of fills the
// whole list by position, so a reordering here must be made there too.
PyStructSequence_Field figures_fields[] = {
    {"won", "the chance of \"Won\""},
    {"lost", "the chance of \"Lost\""},
    {"table_limit", "the chance of \"Table Limit\""},
    {"tied", "the chance of \"Tied\""},
    {"expected_final_balance", "the final balance's expectation"},
    {"expected_spins", "the expected number of spins"},
    {"states", "the chain's playing states"},
    {"ends", "the chain's ends"},
    {"roots", "the roots' system's size"},
    {"solve_bytes", "the memory the solve's storage took"},
    {"build_seconds", "the time taken by the chain's build and reduction"},
    {"solve_seconds", "the time taken by the solve"},
    {nullptr, nullptr},
};
PyStructSequence_Desc figures_desc = {"quorvex_odds._chain.Figures", "The exact odds of one play.",
                                      figures_fields, 12};

// Each pointer is null until add_result_types sets it, and then owns one reference that is never
// given back.
PyTypeObject* tables_type = nullptr;
PyTypeObject* figures_type = nullptr;

template <class T>
Ref bytes_of(const std::vector<T>& v) {
    // Copies the elements as they lie in memory, in the machine's byte order, so T must be a plain
    // type without padding. An empty vector gives empty bytes.
    return own(PyBytes_FromStringAndSize(reinterpret_cast<const char*>(v.data()),
                                         static_cast<Py_ssize_t>(v.size() * sizeof(T))));
}

// A structure sequence of `type` holding `fields`, in their order.
template <std::size_t N>
Ref sequence_of(PyTypeObject* type, std::array<Ref, N> fields) {
    Ref out = own(PyStructSequence_New(type));
    // SetItem takes over the reference it is given, hence release(). N must equal the type's field
    // count, or fields would stay unset or be written past the end.
    for (std::size_t k = 0; k < N; ++k)
        PyStructSequence_SetItem(out.get(), static_cast<Py_ssize_t>(k), fields[k].release());
    return out;
}

Ref tables_in_bytes(const Chain& chain);

// The balances and bets of `states`, as two float64 tables.
std::array<Ref, 2> state_tables(const std::vector<State>& states) {
    std::vector<double> balance, bet;
    balance.reserve(states.size());
    bet.reserve(states.size());
    // One pass keeps both columns in the order of the states, so entry n of either table belongs
    // to state n.
    for (const State& s : states) {
        balance.push_back(s.balance.as_double());
        bet.push_back(s.bet.as_double());
    }
    return {bytes_of(balance), bytes_of(bet)};
}

// Memory can run out in two ways here, as a host MemoryError from a bytes object or as bad_alloc
// from a vector; both end in one message that gives the chain's size. Other host errors pass
// through unchanged.
Ref tables_of(const Chain& chain) {
    try {
        return tables_in_bytes(chain);
    } catch (const PyErrOccurred&) {
        if (PyErr_ExceptionMatches(PyExc_MemoryError)) {
            PyErr_Clear();
            raise_format(PyExc_MemoryError, "out of memory while handing the chain's tables (%zu playing states) over",
                         chain.playing.size());
        }
        throw;
    } catch (const std::bad_alloc&) {
        raise_format(PyExc_MemoryError, "out of memory while handing the chain's tables (%zu playing states) over",
                     chain.playing.size());
    }
}

Ref tables_in_bytes(const Chain& chain) {
    auto [balance, bet] = state_tables(chain.playing);
    auto [end_balance, end_bet] = state_tables(chain.ends);
    // The tables are raw copies, so these sizes are what the field descriptions promise: one byte
    // per outcome and four packed int32 per playing state. The targets of state 2 are therefore
    // numbers 8 to 11 of next.
    static_assert(sizeof(Outcome) == 1 && sizeof(chain.next[0]) == 4 * sizeof(std::int32_t));
    return sequence_of<7>(tables_type, {integer(chain.start), bytes_of(chain.next), std::move(balance), std::move(bet),
                                        std::move(end_balance), std::move(end_bet), bytes_of(chain.outcomes)});
}

Ref figures_of(const Figures& f) {
    return sequence_of<12>(
        figures_type,
        {real(f.chances[0]), real(f.chances[1]), real(f.chances[2]), real(f.chances[3]),
         real(f.expected_final_balance), real(f.expected_spins), integer(static_cast<long long>(f.states)),
         integer(static_cast<long long>(f.ends)), integer(static_cast<long long>(f.roots)),
         integer(static_cast<long long>(f.solve_bytes)), real(f.build_seconds), real(f.solve_seconds)});
}

// The module takes a reference of its own, and the released one goes to the caller's static
// pointer, so the type stays alive even if its name is deleted from the module.
PyTypeObject* new_sequence_type(PyObject* module, PyStructSequence_Desc* desc, const char* name) {
    Ref type = own(reinterpret_cast<PyObject*>(PyStructSequence_NewType(desc)));
    check(PyModule_AddObjectRef(module, name, type.get()));
    return reinterpret_cast<PyTypeObject*>(type.release());
}

}  // namespace

void add_result_types(PyObject* module) {
    tables_type = new_sequence_type(module, &tables_desc, "ChainTables");
    figures_type = new_sequence_type(module, &figures_desc, "Figures");
}

Ref chain_tables(const std::array<PyObject*, 6>& args) {
    const Play play = play_argument(args.data());
    const std::size_t state_limit = state_limit_argument(args[5]);
    // Declared outside the Work scope, because the tables are read from it after the lock is back.
    Chain chain;
    Figures so_far;
    Refusal why = Refusal::none;
    bool no_memory = false;
    {
        // The build runs without the lock: the error is raised once the work has it back.
        Work work;
        try {
            // A stop overrides whatever the build returned, so a chain finished just as the stop
            // came is dropped as well.
            if (work.enter(Stage::build)) why = build_chain(play, state_limit, chain, work);
            if (work.stopped()) why = Refusal::stopped;
        } catch (const std::bad_alloc&) {
            // No host error can be raised without the lock, so the failure is only noted. The
            // count is taken now because the chain is emptied a few lines below.
            so_far.states = chain.playing.size();
            no_memory = true;
        }
        // A failed build can leave large tables behind; they are freed here, before the error is
        // raised, so that other host threads need not wait for it.
        if (why != Refusal::none || no_memory) work.without_lock([&] { chain = Chain{}; });
    }
    if (no_memory) out_of_memory(Stage::build, so_far);
    // Tested before refuse, which has no wording for a stop and would blame base_unit.
    if (why == Refusal::stopped) throw_error();
    if (why != Refusal::none) refuse(why, play, state_limit);
    Ref tables = tables_of(chain);
    // Declared after tables, so it is destroyed first and the lock is held again before any host
    // reference could be dropped.
    LockReleased released;  // the chain's tables are native: freed while other host threads go on
    chain = Chain{};
    return tables;
}

// Takes the six arguments of chain_tables and then memory_limit, the most bytes the solve's
// storage may take.
Ref play_figures(const std::array<PyObject*, 7>& args, Watch* watch) {
    const Play play = play_argument(args.data());
    const std::size_t state_limit = state_limit_argument(args[5]);
    const long long memory_limit = int_argument("memory_limit", args[6], 1, max_solve_bytes);
    PlayOdds done;
    {
        // The inner scope ends the work before report runs, since report raises host errors and
        // needs the lock.
        Work work(watch);
        done = play_odds(play, Limits{state_limit, static_cast<std::size_t>(memory_limit)}, work);
    }
    // Returns only for a solved play, so figures_of never hands out half-filled figures.
    report(done, play, state_limit, memory_limit);
    return figures_of(done.figures);
}

}  // namespace qv::odds
