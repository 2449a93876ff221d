"""When the native path is taken, and that everything else takes the host's.

The observer is a profiler counting calls into the random module's Python
code: the native path makes none, the host path makes them on every spin.
Every substitute below is transparent (it calls the original), so the
answers must still be the oracle's.
"""

import decimal
import fractions
import random
import sys

import pytest

import Quorvex
import oracle

class RandomCalls:
    """Counts calls of functions defined in the random module while active
    (told by the frame's module: a standard library kept in a zip, as the
    Windows embeddable distribution keeps it, names its code "random.py")."""

    def __init__(self):
        self.count = 0

    def __call__(self, frame, event, arg):
        if event == "call" and frame.f_globals.get("__name__") == "random":
            self.count += 1

    def __enter__(self):
        sys.setprofile(self)
        return self

    def __exit__(self, *exc):
        sys.setprofile(None)


def observed(simulate, args, seed=1):
    random.seed(seed)
    with RandomCalls() as calls:
        answer = simulate(*args)
    return answer, random.getstate(), calls.count


ARGS = (1, 1000, 50, 500)  # about 27 spins a play


def test_stock_generator_plays_natively():
    answer, state, calls = observed(Quorvex.Quorvex_Simulator, ARGS)
    assert calls == 0
    assert (answer, state) == observed(oracle.simulator, ARGS)[:2]


def wrap(function):
    def substitute(*args, **kwargs):
        return function(*args, **kwargs)
    return substitute


class Subclass(random.Random):
    pass


def patch_module_randint(mp):
    mp.setattr(random, "randint", wrap(random.randint))


def patch_class_randint(mp):
    # The host's random.randint keeps the original function; the native path
    # still steps aside, the class being no longer the stock one.
    mp.setattr(random.Random, "randint", wrap(random.Random.randint))


def patch_class_randrange(mp):
    mp.setattr(random.Random, "randrange", wrap(random.Random.randrange))


def patch_class_randbelow(mp):
    mp.setattr(random.Random, "_randbelow", wrap(random.Random._randbelow))


def patch_class_getrandbits(mp):
    original = random.Random.getrandbits
    mp.setattr(random.Random, "getrandbits", lambda self, k: original(self, k), raising=False)


def patch_instance_getrandbits(mp):
    mp.setattr(random._inst, "getrandbits", wrap(random._inst.getrandbits), raising=False)


def patch_instance_randrange(mp):
    mp.setattr(random._inst, "randrange", wrap(random._inst.randrange), raising=False)


def patch_index_global(mp):
    import operator
    mp.setattr(random, "_index", wrap(operator.index))


def patch_code(mp):
    # Same behaviour, other code object.
    function = random.Random._randbelow
    mp.setattr(function, "__code__", function.__code__.replace())


def patch_defaults(mp):
    mp.setattr(random.Random.randrange, "__defaults__", (None, 1))


def patch_subclass_instance(mp):
    # The shared instance turned into a subclass instance: same state, same draws.
    mp.setattr(random._inst, "__class__", Subclass)


def patch_other_instance(mp):
    # random.randint bound to another generator: the draws come from it.
    other = random.Random()
    mp.setattr(random, "randint", other.randint)
    mp.setattr(random, "_other", other, raising=False)


def patch_instance_dict(mp):
    # The instance's dictionary replaced whole, by one that shadows a method.
    mp.setattr(random._inst, "__dict__", {"getrandbits": wrap(random._inst.getrandbits)})


def patch_class_getattribute(mp):
    mp.setattr(random.Random, "__getattribute__", lambda self, name: object.__getattribute__(self, name),
               raising=False)


PATCHES = [patch_module_randint, patch_class_randint, patch_class_randrange,
           patch_class_randbelow, patch_class_getrandbits, patch_instance_getrandbits,
           patch_instance_randrange, patch_index_global, patch_code, patch_defaults,
           patch_subclass_instance, patch_other_instance, patch_instance_dict,
           patch_class_getattribute]


@pytest.mark.parametrize("patch", PATCHES, ids=lambda p: p.__name__[6:])
def test_a_changed_generator_takes_the_host_path(monkeypatch, patch):
    # A native call first, so the module holds its verdict on the generator:
    # the change must still be seen at the very next call.
    assert observed(Quorvex.Quorvex_Simulator, ARGS)[2] == 0
    with monkeypatch.context() as mp:
        patch(mp)
        if patch is patch_other_instance:
            random._other.seed(4)
        fast = observed(Quorvex.Quorvex_Simulator, ARGS)
        if patch is patch_other_instance:
            random._other.seed(4)
        expected = observed(oracle.simulator, ARGS)
    if patch is not patch_class_randint:
        assert fast[2] > 0
    assert fast[:2] == expected[:2]
    # Once the original is back, the native path is too.
    assert observed(Quorvex.Quorvex_Simulator, ARGS)[2] == 0


def test_class_randint_patch_takes_the_host_path(monkeypatch):
    # The host never calls Random.randint here (random.randint holds the
    # original), so watch the call of random.randint itself instead.
    monkeypatch.setattr(random.Random, "randint", wrap(random.Random.randint))
    random.seed(1)
    with RandomCalls() as calls:
        Quorvex.Quorvex_Simulator(*ARGS)
    assert calls.count > 0


class IntSubclass(int):
    pass


class FloatSubclass(float):
    pass


@pytest.mark.parametrize(
    "args",
    [
        (decimal.Decimal(1), 1000, 50, 500),
        (1, fractions.Fraction(1000), 50, 500),
        (True, 1000, 50, 500),
        (1, IntSubclass(1000), 50, 500),
        (1, 1000, FloatSubclass(50), 500),
        (1, 1000, 50, 2**53 + 1),
        (1, -(2**60), 50, 2**61),
    ],
    ids=["Decimal", "Fraction", "bool", "int subclass", "float subclass", "big int", "huge negative"],
)
def test_arguments_without_a_native_form_take_the_host_path(args):
    fast = observed(Quorvex.Quorvex_Simulator, args)
    assert fast[2] > 0
    assert fast[:2] == observed(oracle.simulator, args)[:2]


def test_percentage_calls_a_substituted_simulator(monkeypatch):
    calls = []
    original = Quorvex.Quorvex_Simulator

    def substitute(*args):
        calls.append(args)
        return original(*args)

    monkeypatch.setattr(Quorvex, "Quorvex_Simulator", substitute)
    random.seed(6)
    got = Quorvex.Quorvex_Percentage(1, 100, 10, 100, True), random.getstate()
    assert len(calls) == 10000 and calls[0] == (1, 100, 10, 100)
    random.seed(6)
    assert got == (oracle.percentage(1, 100, 10, 100, True), random.getstate())


def test_percentage_is_native_only_with_the_modules_own_simulator(monkeypatch):
    import _quorvex_probe as probe

    # Another object, even the same code in another module, is a substitute.
    monkeypatch.setattr(Quorvex, "Quorvex_Simulator", probe.Quorvex_Simulator)
    random.seed(2)
    with RandomCalls() as calls:
        substituted = Quorvex.Quorvex_Percentage(1, 100, 10, 100, True)
    state = random.getstate()
    monkeypatch.undo()
    random.seed(2)
    with RandomCalls() as native_calls:
        assert Quorvex.Quorvex_Percentage(1, 100, 10, 100, True) == substituted
    assert random.getstate() == state
    assert calls.count == 0 and native_calls.count == 0  # both native, through different doors


def test_percentage_hands_the_state_over_between_paths(monkeypatch):
    # A substitute that draws on the host and puts the original back at its
    # third call: three host runs, then native ones starting from the state
    # the host left.
    original = Quorvex.Quorvex_Simulator
    count = 0

    def substitute(*args):
        nonlocal count
        count += 1
        random.random()
        if count == 3:
            Quorvex.Quorvex_Simulator = original
        return original(*args)

    monkeypatch.setattr(Quorvex, "Quorvex_Simulator", substitute)
    random.seed(13)
    with RandomCalls() as calls:
        percentage = Quorvex.Quorvex_Percentage(1, 100, 10, 100, True)
    got = percentage, random.getstate()
    assert count == 3
    assert calls.count == 0  # even the substitute's runs went to the native simulator

    runs = 0

    def expected(*args):
        nonlocal runs
        runs += 1
        if runs <= 3:
            random.random()
        return oracle.simulator(*args)

    random.seed(13)
    assert got == (oracle.percentage(1, 100, 10, 100, True, simulate=expected), random.getstate())


def test_optimal_base_unit_uses_the_modules_percentage(host, monkeypatch):
    host.answers["get_base_units"] = lambda *_: [1, 2, 100]
    calls = []
    original = Quorvex.Quorvex_Percentage

    def substitute(*args):
        calls.append(args)
        return original(*args)

    random.seed(21)
    native = Quorvex.Quorvex_Optimal_Base_Unit("c", "t", "EUR", 1000, 50, 60)
    native_state = random.getstate()
    monkeypatch.setattr(Quorvex, "Quorvex_Percentage", substitute)
    random.seed(21)
    assert Quorvex.Quorvex_Optimal_Base_Unit("c", "t", "EUR", 1000, 50, 60) == native
    assert random.getstate() == native_state
    assert calls == [(1, 1000, 50, 60, True), (2, 1000, 50, 60, True)]
    random.seed(21)
    assert oracle.optimal_base_unit([1, 2, 100], 1000, 50, 60) == native
    assert random.getstate() == native_state


@pytest.mark.parametrize("args", [(0, 100, 10, 100), (0.0001, 100, 10, 100), (-1, 100, 10, 100)])
def test_a_bet_that_rounds_to_nothing_is_refused_on_both_paths(monkeypatch, args):
    random.seed(1)
    before = random.getstate()
    with pytest.raises(ValueError, match="opening bet"):
        Quorvex.Quorvex_Simulator(*args)
    monkeypatch.setattr(random, "randint", wrap(random.randint))
    with pytest.raises(ValueError, match="opening bet"):
        Quorvex.Quorvex_Simulator(*args)
    assert random.getstate() == before
