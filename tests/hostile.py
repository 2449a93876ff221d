"""Hostile host values and the harness that holds a native call against the
plain-Python statement of the same call.

A drawn value is a *recipe*: calling it builds the value afresh, so the
native run and the reference run each get their own objects (a stateful
object that fails on its third comparison fails on the third one in both).

`outcome(fn)` runs `fn` and gives what happened as plain data: the result,
or the kind and text of the error it raised. Two runs behave the same when
their outcomes are equal.
"""

import _thread
import contextlib
import decimal
import fractions
import math
import os
import random
import re
import signal
import threading

from hypothesis import HealthCheck, currently_in_test_context, reject, settings
from hypothesis import strategies as st

# ./run fuzz multiplies every example count (QUORVEX_FUZZ_SCALE); the
# sanitizer suite of ./run test, several times slower, runs half of them.
SCALE = max(1, int(os.environ.get("QUORVEX_FUZZ_SCALE", "1")))
SANITIZED = os.environ.get("QUORVEX_SANITIZED") == "1" and "QUORVEX_FUZZ_SCALE" not in os.environ


def examples(n):
    """Settings for a hostile-input test: n examples in the default run."""
    return settings(
        max_examples=max(10, n // 2) if SANITIZED else n * SCALE,
        deadline=None,
        suppress_health_check=[HealthCheck.too_slow, HealthCheck.data_too_large,
                               HealthCheck.function_scoped_fixture, HealthCheck.filter_too_much],
    )


class HostError(Exception):
    """What a hostile host value or host operation raises."""


class Tally:
    """Counts every call made by the hostile objects of one run."""

    calls = 0


# ----------------------------------------------------------------- behaviours
#
# A behaviour says what one special method of a hostile object does:
#   ("raise",)          raise HostError
#   ("after", n)        behave like a plain 1 for the first n calls, then raise
#   ("notimpl",)        return NotImplemented
#   ("value", recipe)   return the value the recipe builds
# A method that has no behaviour is not defined on the object's class.

OPERATORS = [
    "__add__", "__radd__", "__sub__", "__rsub__", "__mul__", "__rmul__",
    "__truediv__", "__rtruediv__", "__lt__", "__le__", "__gt__", "__ge__",
    "__eq__", "__ne__", "__bool__", "__round__", "__hash__", "__repr__",
    "__index__", "__float__", "__int__", "__len__", "__iter__", "__getitem__",
    "__contains__", "__fspath__", "get", "__neg__", "__abs__",
]


class BadTruth:
    """What a comparison of a hostile object may return: a value whose truth
    test raises."""

    def __bool__(self):
        raise HostError("truth test of a comparison result")

    def __repr__(self):
        return "BadTruth()"


class Recipe:
    """Builds one value afresh on every call; shows itself readably."""

    def __init__(self, build, shown):
        self.build = build
        self.shown = shown

    def __call__(self):
        return self.build()

    def __repr__(self):
        return self.shown


def plain(value):
    return Recipe(lambda: value, repr(value))


def _method(name, behaviour, base):
    kind = behaviour[0]
    if kind == "raise":
        def method(self, *args):
            Tally.calls += 1
            raise HostError(f"{name} of a hostile value")
    elif kind == "after":
        limit = behaviour[1]
        inherited = getattr(base, name, None) if base is not object else None

        def method(self, *args):
            Tally.calls += 1
            self._counts[name] = self._counts.get(name, 0) + 1
            if self._counts[name] > limit:
                raise HostError(f"{name} of a hostile value, call {self._counts[name]}")
            if inherited is not None:
                return inherited(self, *args)
            return _FALLBACK.get(name, lambda *a: 1)(*args)
    elif kind == "notimpl":
        def method(self, *args):
            Tally.calls += 1
            return NotImplemented
    else:
        recipe = behaviour[1]

        def method(self, *args):
            Tally.calls += 1
            return recipe()
    method.__name__ = name
    return method


# What an "after" method gives while it still works: the answer of a plain 1.
_FALLBACK = {
    "__add__": lambda o=0: 1 + o, "__radd__": lambda o=0: o + 1,
    "__sub__": lambda o=0: 1 - o, "__rsub__": lambda o=0: o - 1,
    "__mul__": lambda o=1: 1 * o, "__rmul__": lambda o=1: o * 1,
    "__truediv__": lambda o=1: 1 / o, "__rtruediv__": lambda o=1: o / 1,
    "__lt__": lambda o=0: 1 < o, "__le__": lambda o=0: 1 <= o,
    "__gt__": lambda o=0: 1 > o, "__ge__": lambda o=0: 1 >= o,
    "__eq__": lambda o=0: 1 == o, "__ne__": lambda o=0: 1 != o,
    "__bool__": lambda: True, "__round__": lambda *a: 1, "__hash__": lambda: 1,
    "__repr__": lambda: "Hostile(1)", "__index__": lambda: 1, "__float__": lambda: 1.0,
    "__int__": lambda: 1, "__len__": lambda: 1, "__iter__": lambda: iter([1]),
    "__getitem__": lambda *a: 1, "__contains__": lambda *a: False,
    "__fspath__": lambda: "hostile-path", "get": lambda *a: None,
    "__neg__": lambda: -1, "__abs__": lambda: 1,
}


def hostile_object(plan, base=object, value=None):
    """A fresh object of a fresh class whose special methods follow `plan`
    (a tuple of (method name, behaviour) pairs). With `base` int or float it
    is a number of that kind, `value`, wherever the plan leaves it alone."""
    namespace = {"_plan": plan}
    for name, behaviour in plan:
        namespace[name] = _method(name, behaviour, base)
    if "__repr__" not in namespace:
        namespace["__repr__"] = lambda self: "Hostile()"
    if "__eq__" in namespace and "__hash__" not in namespace:
        namespace["__hash__"] = lambda self: 7
    cls = type("Hostile", (base,), namespace)
    obj = cls() if base is object else cls(value)
    obj._counts = {}
    return obj


def _show_plan(plan, base=object, value=None):
    head = "" if base is object else f"{base.__name__}({value!r}), "
    return "Hostile(" + head + ", ".join(f"{n}={b[0] if b[0] != 'value' else b[1]!r}"
                                  if b[0] not in ("after",) else f"{n}=after{b[1]}"
                                  for n, b in plan) + ")"


# ----------------------------------------------------------------- strategies

def _float_values():
    return st.one_of(
        st.sampled_from([0.0, -0.0, math.nan, -math.nan, math.inf, -math.inf, 1e308, -1e308,
                         5e-324, 0.005, 0.125, 2.675, 1e16, 2.0 ** 53 / 100 + 0.5, 0.1, 100.004]),
        st.floats(allow_nan=True, allow_infinity=True),
        st.floats(min_value=-1e4, max_value=1e4),
    )


def _int_values():
    return st.one_of(
        st.sampled_from([0, 1, -1, 2 ** 31, 2 ** 53 + 1, 2 ** 63 - 1, 2 ** 63, -2 ** 63,
                         2 ** 64, -2 ** 64 - 1, 10 ** 30, -10 ** 30, 2 ** 1000]),
        st.integers(),
        st.integers(min_value=-1000, max_value=1000),
    )


def scalars():
    """Recipes of plain host values of every kind that crosses the boundary."""
    return st.one_of(
        st.none().map(plain),
        st.booleans().map(plain),
        _int_values().map(plain),
        _float_values().map(plain),
        st.builds(complex, _float_values(), _float_values()).map(plain),
        st.text(max_size=8).map(plain),
        st.binary(max_size=8).map(plain),
        st.sampled_from(["yes", "no", "low", "high", "Quorvex on Low", "Quorvex on High",
                         "", "\x00", "\udc80"]).map(plain),
        st.sampled_from(["1.5", "-0", "NaN", "sNaN", "Infinity", "1e999999", "0.125"])
        .map(lambda s: Recipe(lambda: decimal.Decimal(s), f"Decimal({s!r})")),
        st.builds(fractions.Fraction, st.integers(-50, 50), st.integers(1, 7)).map(plain),
        st.sampled_from([Ellipsis, NotImplemented, object, int, len]).map(plain),
    )


def _behaviours(inner):
    return st.one_of(
        st.just(("raise",)),
        st.tuples(st.just("after"), st.integers(0, 40)),
        st.just(("notimpl",)),
        st.tuples(st.just("value"), inner),
    )


def _returned():
    """What a hostile method may hand back: plain values, a value whose truth
    test raises, another hostile object."""
    return st.one_of(
        scalars(),
        st.just(Recipe(BadTruth, "BadTruth()")),
        st.deferred(lambda: hostile_objects(depth=1)),
    )


def hostile_objects(depth=0, numeric=False):
    """Recipes of hostile objects; `numeric` ones are int or float
    subclasses, numbers wherever their plan leaves them alone."""
    inner = _returned() if depth == 0 else scalars()
    plans = st.lists(st.tuples(st.sampled_from(OPERATORS), _behaviours(inner)),
                     min_size=1, max_size=6, unique_by=lambda p: p[0]).map(tuple)
    bases = st.one_of(
        *([] if numeric else [st.just((object, None))]),
        st.tuples(st.just(int), st.sampled_from([0, 1, 5, 100, -3, 2 ** 70])),
        st.tuples(st.just(float), st.sampled_from([0.5, 1.0, 100.0, 0.0, -0.0, 1e300])),
    )
    return st.tuples(plans, bases).map(
        lambda pb: Recipe(lambda: hostile_object(pb[0], *pb[1]), _show_plan(pb[0], *pb[1])))


def containers(elements):
    def as_list(rs):
        return Recipe(lambda: [r() for r in rs], repr(rs))

    def as_tuple(rs):
        return Recipe(lambda: tuple(r() for r in rs), "(" + ", ".join(map(repr, rs)) + ",)")

    def as_dict(pairs):
        return Recipe(lambda: {k: v() for k, v in pairs},
                      "{" + ", ".join(f"{k!r}: {v!r}" for k, v in pairs) + "}")

    keys = st.one_of(st.text(max_size=4), st.integers(-3, 3),
                     st.just("option_menu_quorvex"))
    return st.one_of(
        st.lists(elements, max_size=4).map(as_list),
        st.lists(elements, max_size=4).map(as_tuple),
        st.lists(st.tuples(keys, elements), max_size=3).map(as_dict),
    )


def values():
    """Recipes of any hostile value: plain scalars, containers, hostile objects."""
    return st.one_of(scalars(), hostile_objects(), containers(scalars()),
                     st.just(Recipe(BadTruth, "BadTruth()")))


def numbers():
    """Recipes weighted towards values that get some way into the arithmetic:
    plain numbers, and hostile numbers that work until one operation fails."""
    usual = st.sampled_from([1, 2, 5, 10, 50, 100, 1000, 0.5, 0.1, 0, -5]).map(plain)
    return st.one_of(usual, usual, _int_values().map(plain), _float_values().map(plain),
                     hostile_objects(), hostile_objects(), hostile_objects(), values())


def one_hostile_among(usual):
    """The recipes that `usual` draws, one of them (at a drawn place)
    replaced by a hostile number: plays that get far before it strikes."""
    def swap(t):
        recipes, place, bad = t
        place %= len(recipes)
        return tuple(recipes[:place]) + (bad,) + tuple(recipes[place + 1:])
    return st.tuples(usual, st.integers(0, 10), hostile_objects(numeric=True)).map(swap)


def plays():
    """(base_unit, initial_balance, goal, max_loss) as plain amounts for
    which a play runs a while and ends."""
    def amount(low, high):
        return st.one_of(st.integers(low, high), st.floats(low, high)).map(plain)
    return st.tuples(amount(1, 5), amount(100, 1000), amount(10, 200), amount(100, 1000))


# ----------------------------------------------------------------- outcomes

_ADDRESS = re.compile(r"0x[0-9a-fA-F]+")


def describe_error(e):
    return (type(e).__name__, _ADDRESS.sub("0x?", str(e)))


class Endless(BaseException):
    """Raised into a call that outlived its time limit. Not an ordinary
    error: the installer's insertions let it pass, as they let Ctrl+C pass."""


# Seconds a call may take before it counts as endless (hostile values can
# make a call endless for the host as for the module: an object iterated by
# its __getitem__ that never raises IndexError, a window that never closes).
# None: no timer; the block ends such a call itself (counted_looks).
time_limit = [2.0]


@contextlib.contextmanager
def limit(seconds):
    old, time_limit[0] = time_limit[0], seconds
    try:
        yield
    finally:
        time_limit[0] = old


class _Pending:
    # `_Pending() + signum` marks the signal pending without a call: the
    # interpreter looks at its pending signals after a call, not after an
    # addition or a return, so a handler that ends this way runs again at
    # the next look, not inside itself.
    __add__ = _thread.interrupt_main


# A signal every platform lets the host handle; it is only ever marked
# pending here (interrupt_main(signum)), never sent.
LOOK_SIGNAL = signal.SIGTERM


class Looks:
    """Counts the looks at pending signals that native calls make (each of
    their checkpoints): `counted(fn)` is fn marking a signal pending as it
    starts, whose handler marks it pending again each time it runs, so it
    runs once at every look until fn returns. The look after `most` raises
    Endless into the call, so an endless play ends by the work it did,
    whatever the machine's speed. `seen` is the count, with one more for the
    interpreter's own look as fn returns. Use within `counted_looks`."""

    def __init__(self, most):
        self.most = most
        self.seen = 0
        self.armed = False

    def look(self, signum, frame):
        if not self.armed:
            return None
        self.seen += 1
        if self.seen > self.most:
            self.armed = False
            raise Endless()
        return _Pending() + LOOK_SIGNAL

    def counted(self, fn):
        def call(*args, **kwargs):
            self.armed = True
            try:
                # No look between the mark and fn's own: a call looks
                # after the callee returns.
                _Pending() + LOOK_SIGNAL
                return fn(*args, **kwargs)
            finally:
                self.armed = False
        return call


@contextlib.contextmanager
def counted_looks(most):
    """The block gets a Looks(most), its handler in place for the block.
    signal.signal runs a handler still pending (disarmed) before it puts
    the old one back, so no mark outlives the block."""
    looks = Looks(most)
    old = signal.signal(LOOK_SIGNAL, looks.look)
    try:
        yield looks
    finally:
        looks.armed = False
        signal.signal(LOOK_SIGNAL, old)


def within_time_limit(fn, args, kwargs):
    """fn(*args, **kwargs), or Endless raised into it after time_limit
    seconds: by a real SIGALRM where there are interval timers, elsewhere by
    a timer thread that marks a signal pending at its turn. The timer is
    cancelled, and joined, before the handler is put back."""
    if time_limit[0] is None:  # the block ends endless calls by their own work
        return fn(*args, **kwargs)
    armed = [True]

    def stop(signum, frame):
        if armed[0]:
            raise Endless()

    if hasattr(signal, "setitimer"):
        old = signal.signal(signal.SIGALRM, stop)
        signal.setitimer(signal.ITIMER_REAL, time_limit[0])
        try:
            return fn(*args, **kwargs)
        finally:
            armed[0] = False
            signal.setitimer(signal.ITIMER_REAL, 0)
            signal.signal(signal.SIGALRM, old)
    old = signal.signal(signal.SIGTERM, stop)
    timer = threading.Timer(time_limit[0], _thread.interrupt_main, (signal.SIGTERM,))
    timer.start()
    try:
        return fn(*args, **kwargs)
    finally:
        armed[0] = False
        timer.cancel()
        timer.join()
        signal.signal(signal.SIGTERM, old)


def outcome(fn, *args, **kwargs):
    """("ok", result) or ("error", kind name, message) for one call. A call
    still running after time_limit seconds is stopped, and the example is
    left out (both runs would run on: there is nothing to compare). The
    limit only ever leaves an example out; it never fails one. Outside a
    property test there is no example to leave out: the call runs to its
    end, and only a generous deadline fails one that never ends (so such a
    call is not made under a deadline of the caller's own)."""
    if time_limit[0] is not None and not currently_in_test_context():
        from turn_support import deadline
        with deadline(), limit(None):
            return outcome(fn, *args, **kwargs)
    try:
        return ("ok", within_time_limit(fn, args, kwargs))
    except RecursionError as e:  # the depth at which it strikes differs between runs
        return ("error", "RecursionError", type(e).__name__)
    except Exception as e:  # noqa: BLE001: every error is part of the outcome
        return ("error",) + describe_error(e)
    except Endless:
        reject()


def shape(value):
    """A result as plain data that two runs on fresh objects can share."""
    if type(value) in (tuple, list):
        return (type(value).__name__,) + tuple(shape(v) for v in value)
    if type(value) in (bool, int, float, complex, str, bytes, type(None)):
        return (type(value).__name__, repr(value))
    return (type(value).__name__,)


@contextlib.contextmanager
def replaced(owner, name, value):
    """owner.name = value for the length of the block (one hypothesis
    example: function-scoped fixtures would outlive it)."""
    old = getattr(owner, name)
    setattr(owner, name, value)
    try:
        yield value
    finally:
        setattr(owner, name, old)


def installer_module(folder):
    """The installer module, imported (if no test has yet) with the run at
    import pointed at `folder`, an empty bundle folder: it patches nothing."""
    import importlib
    import sys
    if "Add_strategy_Quorvex" in sys.modules:
        return sys.modules["Add_strategy_Quorvex"]
    sys._MEIPASS = str(folder)
    try:
        return importlib.import_module("Add_strategy_Quorvex")
    finally:
        del sys._MEIPASS


def std_streams_open():
    """Whether file descriptors 0, 1 and 2 are all still open."""
    for fd in (0, 1, 2):
        try:
            os.fstat(fd)
        except OSError:
            return False
    return True


class PathLike:
    """An os.PathLike whose __fspath__ answers (or raises) what it is given."""

    def __init__(self, answer):
        self.answer = answer

    def __fspath__(self):
        if isinstance(self.answer, BaseException):
            raise self.answer
        return self.answer


class IndexText(str):
    """A text that is also an index: the host's os.stat and open would take
    it as the descriptor it names (and open() would close it)."""

    def __new__(cls, text, fd):
        self = super().__new__(cls, text)
        self.fd = fd
        return self

    def __index__(self):
        return self.fd


def on_stream_of(seed, state, max_twists=200_000):
    """Whether `state` is the state of a generator seeded with `seed` after
    some number of its words (whole draws or not)."""
    g = random.Random(seed)
    for _ in range(max_twists):
        current = g.getstate()[1]
        if current[:624] == state[1][:624]:
            return state[2] is None and 0 < state[1][624] <= 624
        g.getrandbits(32 * 624)
    return False
