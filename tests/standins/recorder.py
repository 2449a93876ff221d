"""The shared call log and answer script of the recording stand-ins.

Every operation of the stand-in `Rotavo` and `Live_Graph` appends
(name, args, kwargs) to `calls`, with the arguments copied at the moment of
the call (a list the caller goes on changing is recorded as it was then).

`answers` scripts what an operation returns, by operation name:
  * a list: the answers in turn (one is taken per call; running out fails
    the test with an AssertionError naming the operation);
  * a callable: called with the operation's arguments, its result returned
    (it may raise to play a failing host);
  * anything else: returned on every call.
Operations without a scripted answer return their default.
"""

import copy

calls = []
answers = {}


class ScriptExhausted(AssertionError):
    pass


def reset():
    calls.clear()
    answers.clear()


def names():
    return [name for name, _, _ in calls]


def record(name, default, *args, **kwargs):
    calls.append((name, copy.deepcopy(args), copy.deepcopy(kwargs)))
    if name not in answers:
        return default
    answer = answers[name]
    if isinstance(answer, list):
        if not answer:
            raise ScriptExhausted(f"the script has no more answers for {name}")
        answer = answer.pop(0)
        if isinstance(answer, BaseException):
            raise answer
        return answer
    if callable(answer):
        return answer(*args, **kwargs)
    return answer
