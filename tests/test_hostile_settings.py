"""Hostile paths, file contents and data against read_data_from_file and
process_data, each held against the plain-Python statement of the call."""

import errno
import json
import os
import stat
import sys

import pytest
from hypothesis import given
from hypothesis import strategies as st

import Quorvex
from hostile import (IndexText, PathLike, HostError, Recipe, containers, examples, hostile_objects, outcome, plain,
                     replaced, shape, std_streams_open, values)


def open_descriptors():
    """The process's open file descriptors, where the platform lists them
    (Linux; under Wine "/proc/self/fd" would name the Unix folder of Wine's
    own process, through drive Z:)."""
    if not sys.platform.startswith("linux"):
        return None
    try:
        return sorted(os.listdir("/proc/self/fd"))
    except OSError:
        return None


@pytest.fixture(autouse=True)
def streams_stay_open():
    yield
    assert std_streams_open()


def reference_read(file_path):
    """The plain statement, with the module's guards: an integer that is
    neither text, bytes nor os.PathLike is refused, anything else goes as the
    host's open takes it, and the file functions get the plain text or bytes
    it stands for (an integer, or a text that is also an index, would be
    taken as an open descriptor, and closing it would close the host's own
    stream)."""
    if not isinstance(file_path, (str, bytes, os.PathLike)) and \
            hasattr(type(file_path), "__index__"):
        raise TypeError("file_path must be a str, bytes or os.PathLike object")
    path = os.fspath(file_path)
    path = "".join([path]) if isinstance(path, str) else bytes(path)
    status = os.stat(path)
    if stat.S_ISDIR(status.st_mode):  # on Windows too, where open might read it as empty
        raise IsADirectoryError(errno.EISDIR, "Is a directory", path)
    if status.st_size == 0:
        return None
    with open(path, "r") as file:
        return json.load(file)


contents = st.one_of(
    st.binary(max_size=40),
    st.sampled_from([b"", b"null", b"\n", b" ", b"{}", b'{"option_menu_quorvex": "Quorvex on Low"}',
                     b"[1, 2", b"\xff\xfe{}", b"1e999999", b"NaN", b'"\\ud800"',
                     b"[" * 100000 + b"]" * 100000, b'{"a": ' * 50000 + b"1" + b"}" * 50000]),
    st.recursive(st.none() | st.booleans() | st.integers() | st.floats() | st.text(max_size=5),
                 lambda c: st.lists(c, max_size=3) | st.dictionaries(st.text(max_size=3), c,
                                                                    max_size=3),
                 max_leaves=8).map(lambda v: json.dumps(v).encode()),
)


def path_recipes(tmp_path):
    """Paths of every kind: the content file, a folder, a missing file, and
    the same as bytes and through os.PathLike objects that misbehave."""
    target = str(tmp_path / "form_data.txt")
    folder = str(tmp_path)
    missing = str(tmp_path / "missing" / "form_data.txt")
    texts = st.sampled_from([target, folder, missing, target + "\x00", "x" * 5000, "\udc80", ""])
    return st.one_of(
        texts.map(plain),
        texts.map(lambda p: Recipe(lambda: p.encode("utf-8", "surrogateescape"), f"bytes {p!r}")),
        st.one_of(texts, st.sampled_from([b"x", 0, 1, 2, None, 3.5])).map(
            lambda a: Recipe(lambda: PathLike(a), f"PathLike({a!r})")),
        st.just(Recipe(lambda: PathLike(HostError("__fspath__")), "PathLike(raises)")),
        st.sampled_from([0, 1, 2, -1, 2 ** 70, True, False, 3.0]).map(plain),
        values(),
    )


@examples(200)
@given(data=st.data(), content=contents)
def test_read_data_from_file_on_hostile_paths_and_contents(tmp_path, data, content):
    (tmp_path / "form_data.txt").write_bytes(content)
    recipe = data.draw(path_recipes(tmp_path))
    before = open_descriptors()
    native = outcome(Quorvex.read_data_from_file, recipe())
    assert open_descriptors() == before  # no file is left open, on any path
    reference = outcome(reference_read, recipe())
    if native[0] == "ok" and reference[0] == "ok":
        # NaN is the one parsed value that is not equal to itself.
        assert json.dumps(native[1]) == json.dumps(reference[1])
    elif reference == ("error", "TypeError", "file_path must be a str, bytes or os.PathLike object"):
        assert native[:2] == reference[:2] and native[2].startswith(reference[2])
    else:
        assert native == reference


@pytest.mark.parametrize("failing", ["stat", "open", "load", "close"])
def test_read_data_from_file_closes_the_file_when_a_host_service_fails(tmp_path, failing):
    path = tmp_path / "form_data.txt"
    path.write_text('{"option_menu_quorvex": "Quorvex on High"}')
    import builtins
    import io

    opened = []

    class FailingClose(io.TextIOWrapper):
        def close(self):
            super().close()
            raise HostError("close")

    def host_open(*args, **kwargs):
        if failing == "open":
            raise HostError("open")
        f = stock_open(*args, **kwargs)
        if failing == "close":
            f = FailingClose(f.detach())
        opened.append(f)
        return f

    def host_load(file):
        raise HostError("load")

    def host_stat(p):
        raise HostError("stat")

    stock_open = builtins.open
    with replaced(builtins, "open", host_open), \
            replaced(json, "load", host_load if failing == "load" else json.load), \
            replaced(os, "stat", host_stat if failing == "stat" else os.stat):
        with pytest.raises(HostError, match=failing):
            Quorvex.read_data_from_file(str(path))
    assert all(f.closed for f in opened)


@examples(300)
@given(data=st.one_of(values(), containers(values()), hostile_objects(),
                      st.dictionaries(st.sampled_from(["option_menu_quorvex", "other"]),
                                      st.integers() | st.text(max_size=4))
                      .map(lambda d: Recipe(lambda: dict(d), repr(d)))))
def test_process_data_on_hostile_data(data):
    def reference(d):
        return d.get("option_menu_quorvex", None)

    native = outcome(Quorvex.process_data, data())
    expected = outcome(reference, data())
    if native[0] == expected[0] == "ok":
        native, expected = shape(native[1]), shape(expected[1])
    assert native == expected


class DictWithHostileGet(dict):
    def __init__(self, get):
        super().__init__(option_menu_quorvex="Quorvex on Low")
        self.get = get


@pytest.mark.parametrize("get, expected", [
    (lambda key, default: "Quorvex on High", "Quorvex on High"),   # the object's own get wins
    (None, TypeError),                                               # not callable
    (lambda key: key, TypeError),                                    # wrong signature
    (lambda key, default: (_ for _ in ()).throw(HostError("get")), HostError),
])
def test_process_data_calls_the_objects_own_get(get, expected):
    data = DictWithHostileGet(get)
    if isinstance(expected, type) and issubclass(expected, BaseException):
        with pytest.raises(expected):
            Quorvex.process_data(data)
    else:
        assert Quorvex.process_data(data) == expected


@pytest.mark.parametrize("call", [
    lambda: Quorvex.read_data_from_file(),
    lambda: Quorvex.read_data_from_file("a", "b"),
    lambda: Quorvex.read_data_from_file(file_path="a"),
    lambda: Quorvex.process_data(),
    lambda: Quorvex.process_data({}, {}),
    lambda: Quorvex.process_data(data={}),
])
def test_one_argument_functions_refuse_other_calls(call):
    with pytest.raises(TypeError):
        call()


class IndexPath(int):
    """An integer with __fspath__: a path-like object that is also an index."""

    def __new__(cls, fd, path):
        self = super().__new__(cls, fd)
        self.path = path
        return self

    def __fspath__(self):
        return self.path


@pytest.mark.parametrize("kind", [IndexText, IndexPath])
def test_read_data_from_file_reads_the_path_and_leaves_descriptors_alone(tmp_path, kind):
    settings = tmp_path / "form_data.txt"
    settings.write_text('{"option_menu_quorvex": "Quorvex on Low"}')
    other = tmp_path / "other.txt"
    other.write_text('{"other": 1}')
    with open(other) as held:
        fd = held.fileno()
        path = kind(str(settings), fd) if kind is IndexText else kind(fd, str(settings))
        assert Quorvex.read_data_from_file(path) == {"option_menu_quorvex": "Quorvex on Low"}
        os.fstat(fd)  # still open
        assert held.read() == '{"other": 1}'
