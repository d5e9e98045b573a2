"""Argument binding and conversion, shared by every class of the module."""

import os
import subprocess
import sys

import pytest

from _telm import Circuit, GaussianState, SystemSpec


class Index:
    def __init__(self, value):
        self.value = value

    def __index__(self):
        return self.value


class Sequence:
    """A user-defined sequence: passes the sequence check, read by iteration."""

    def __init__(self, items):
        self.items = list(items)

    def __len__(self):
        return len(self.items)

    def __getitem__(self, i):
        return self.items[i]


class FailingIndex:
    def __index__(self):
        raise ValueError("boom")


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda: SystemSpec(), "SystemSpec.__new__() missing 1 required positional argument: 'dims'"),
        (lambda: SystemSpec([2], [3]), "SystemSpec.__new__() takes 1 positional arguments but 2 were given"),
        (lambda: SystemSpec([2], [3], [4]), "SystemSpec.__new__() takes 1 positional arguments but 3 were given"),
        (lambda: SystemSpec(dim=[2]), "SystemSpec.__new__() got an unexpected keyword argument 'dim'"),
        (lambda: SystemSpec([2], dims=[2]), "SystemSpec.__new__() got multiple values for argument 'dims'"),
        # keyword problems come before the count of positional arguments
        (lambda: SystemSpec([2], [3], bogus=1), "SystemSpec.__new__() got an unexpected keyword argument 'bogus'"),
        (lambda: SystemSpec.from_qubits(), "SystemSpec.from_qubits() missing 1 required positional argument: 'n_qubits'"),
        (lambda: SystemSpec.from_qubits(1, 2), "SystemSpec.from_qubits() takes 1 positional arguments but 2 were given"),
        (lambda: SystemSpec.from_qubits(n=1), "SystemSpec.from_qubits() got an unexpected keyword argument 'n'"),
        (lambda: SystemSpec.from_qubits(1, n_qubits=1), "SystemSpec.from_qubits() got multiple values for argument 'n_qubits'"),
    ],
)
def test_binding_messages(call, message):
    with pytest.raises(TypeError) as info:
        call()
    assert str(info.value) == message
    assert info.value.__cause__ is None


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda: SystemSpec("22"), "argument 'dims': "),
        (lambda: SystemSpec(5), "argument 'dims': 'int' object cannot be converted to 'Sequence'"),
        (lambda: SystemSpec({2: 2}), "argument 'dims': 'dict' object cannot be converted to 'Sequence'"),
        (lambda: SystemSpec([2, 2.0]), "argument 'dims': 'float' object cannot be interpreted as an integer"),
        (lambda: SystemSpec([2, "3"]), "argument 'dims': 'str' object cannot be interpreted as an integer"),
        (lambda: SystemSpec.from_qubits(3.0), "argument 'n_qubits': 'float' object cannot be interpreted as an integer"),
        (lambda: SystemSpec.from_qubits(None), "argument 'n_qubits': 'NoneType' object cannot be interpreted as an integer"),
    ],
)
def test_conversion_type_errors_are_wrapped_with_cause(call, message):
    with pytest.raises(TypeError) as info:
        call()
    assert str(info.value).startswith(message)
    cause = info.value.__cause__
    assert isinstance(cause, TypeError) and str(info.value) == "argument '%s': %s" % (message.split("'")[1], cause)


@pytest.mark.parametrize(
    "call",
    [
        lambda: SystemSpec([2, -1]),
        lambda: SystemSpec([2**64]),
        lambda: SystemSpec(Sequence([2, Index(-3)])),
        lambda: SystemSpec.from_qubits(-1),
        lambda: SystemSpec.from_qubits(2**64),
    ],
)
def test_out_of_range_integers_raise_the_interpreters_overflow_error(call):
    with pytest.raises(OverflowError) as info:
        call()
    assert not str(info.value).startswith("argument")


def test_index_protocol_and_user_sequences_are_accepted():
    assert SystemSpec(Sequence([Index(2), True + 2])).dims() == [2, 3]
    assert SystemSpec.from_qubits(Index(2)).total_dim() == 4
    assert SystemSpec(dims=Sequence([])).dims() == []


def test_errors_of_other_classes_pass_unchanged():
    with pytest.raises(ValueError, match="boom"):
        SystemSpec([2, FailingIndex()])


# A conversion runs the caller's Python code, which may drop the only other reference to the
# arguments being converted: the call must own them. The dict handed to the constructor is cleared
# from inside `__len__`; pickle's NEWOBJ_EX hands its own kwargs dict to the constructor the same way.
# Run in a child interpreter with the debug allocator, which poisons freed memory.
DROPPED_ARGUMENT = """
import gc, pickle, sys
from _telm import Circuit, SystemSpec

class Evil:
    def __len__(self):
        for r in gc.get_referrers(self):
            if type(r) is dict and ("dims" in r or "targets" in r):
                r.clear()
        return 2
    def __getitem__(self, i):
        if i < 2:
            return 2
        raise IndexError

route = sys.argv[1]
if route == "constructor":
    assert SystemSpec(**{"dims": Evil()}).dims() == [2, 2]
elif route == "pickle":
    stream = (b"\\x80\\x04c_telm\\nSystemSpec\\n)}\\x8c\\x04dims\\x8c\\x08__main__\\x8c\\x04Evil\\x93)\\x81s\\x92.")
    assert pickle.loads(stream).dims() == [2, 2]
elif route == "method":
    c = Circuit(SystemSpec.from_qubits(3))
    c.add_gate(**{"gate": "cx", "targets": Evil()})
    assert c.get_layer(0) == '{"nodes":[{"id":1,"name":"CX","is_composite":false,"targets":[2,2]}]}'
print("ok")
"""


@pytest.mark.parametrize("route", ["constructor", "pickle", "method"])
def test_arguments_stay_alive_while_user_code_drops_their_dict(route):
    env = dict(os.environ)
    env.setdefault("PYTHONMALLOC", "debug")  # the sanitized run sets malloc and checks every access
    done = subprocess.run([sys.executable, "-c", DROPPED_ARGUMENT, route], env=env, capture_output=True, text=True,
                          timeout=120)
    assert done.returncode == 0 and done.stdout == "ok\n", done.stderr[-2000:]


class LengthRaises(list):
    """A list whose __len__ raises; iterating it still works."""

    def __init__(self, items, error):
        super().__init__(items)
        self.error = error

    def __len__(self):
        raise self.error


# Each sequence parameter kind with elements it accepts.
SEQUENCE_ARGUMENTS = [
    (lambda seq: SystemSpec(seq), [2]),
    (lambda seq: Circuit(SystemSpec.from_qubits(1)).add_gate("h", seq), [0]),
    (lambda seq: Circuit(SystemSpec.from_qubits(1)).run(seq), [0.5]),
]


@pytest.mark.parametrize("use, items", SEQUENCE_ARGUMENTS, ids=["dims", "targets", "parameters"])
@pytest.mark.parametrize("error", [KeyboardInterrupt, SystemExit, MemoryError, ValueError, RecursionError])
def test_errors_from_len_propagate(use, items, error):
    with pytest.raises(error, match="^from __len__$"):
        use(LengthRaises(items, error("from __len__")))


@pytest.mark.parametrize("use, items", SEQUENCE_ARGUMENTS, ids=["dims", "targets", "parameters"])
def test_a_len_raising_type_error_is_only_a_missing_hint(use, items):
    use(LengthRaises(items, TypeError("no length")))  # read by iteration, as without __len__


# Messages quote user text whole, NUL characters included.
@pytest.mark.parametrize(
    "call, error, message",
    [
        (lambda c, g: c.add_gate("h\0x", [0]), ValueError,
         "unsupported gate 'h\0x'. Use available_gates() to list supported gates."),
        (lambda c, g: c.measure("m", "z\0z", [0]), ValueError,
         "unsupported observable 'z\0z'. Use available_observables() to list supported observables."),
        (lambda c, g: (c.measure("la\0bel", "z", [0]), c.measure("la\0bel", "z", [0])), RuntimeError,
         "output slot 'la\0bel' is already occupied by a previous measurement"),
        (lambda c, g: g.homodyne(0, "x\0y"), ValueError, "unknown quadrature 'x\0y'; use 'x' or 'p'"),
        (lambda c, g: SystemSpec(**{"di\0ms": [2]}), TypeError,
         "SystemSpec.__new__() got an unexpected keyword argument 'di\0ms'"),
        (lambda c, g: c.add_gate("h", [0], **{"param\0index": 1}), TypeError,
         "Circuit.add_gate() got an unexpected keyword argument 'param\0index'"),
    ],
    ids=["gate", "observable", "label", "quadrature", "constructor keyword", "method keyword"],
)
def test_messages_keep_text_after_a_nul(call, error, message):
    c = Circuit(SystemSpec.from_qubits(1))
    g = GaussianState.vacuum(1)
    with pytest.raises(error) as info:
        call(c, g)
    assert str(info.value) == message
