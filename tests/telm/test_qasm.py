"""OpenQASM 2.0: one test per construct, errors with line and column."""

import math
import random

import numpy as np
import pytest

import telm
from reference import GATES, X, apply, controlled, zero_state

HEADER = 'OPENQASM 2.0;\ninclude "qelib1.inc";\n'


def state_of(text):
    return telm.Circuit.from_qasm(HEADER + text).statevector()


def test_registers_are_numbered_in_declaration_order_and_broadcast():
    c = telm.Circuit.from_qasm(HEADER + "qreg a[2];\ncreg m[2];\nqreg b[1];\nx b[0];\nh a;\n")
    assert c.n_qubits == 3
    np.testing.assert_allclose(c.probabilities(), [0, 0.25, 0, 0.25, 0, 0.25, 0, 0.25], atol=1e-15)


def test_register_pairs_broadcast_element_wise():
    np.testing.assert_allclose(state_of("qreg a[2];\nqreg b[2];\nx a;\ncx a, b;\n"), np.eye(16)[15], atol=0)


def test_gate_definitions_with_parameters_expand():
    text = ("gate rot(t, s) p, q { rx(t / 2) p; cx p, q; rz(-s * 2) q; barrier p, q; }\n"
            "qreg q[2];\nrot(pi, 0.5) q[1], q[0];\n")
    expected = zero_state(2)
    expected = apply(expected, GATES["rx"][2](math.pi / 2), [1], 2)
    expected = apply(expected, GATES["cx"][2](), [1, 0], 2)
    expected = apply(expected, GATES["rz"][2](-1.0), [0], 2)
    np.testing.assert_allclose(state_of(text), expected, atol=1e-14)


@pytest.mark.parametrize("expr, value", [
    ("pi", math.pi), ("-pi/4", -math.pi / 4), ("2*pi/3 + 1", 2 * math.pi / 3 + 1), ("2^3^0.5", 2 ** 3 ** 0.5),
    ("sin(0.5) + cos(0.5) - tan(0.1)", math.sin(0.5) + math.cos(0.5) - math.tan(0.1)),
    ("exp(1) * ln(2) / sqrt(2)", math.e * math.log(2) / math.sqrt(2)), ("1.5e-1", 0.15), ("-(1 - 3)", 2.0),
    # ^ binds tighter than unary minus and is right-associative; unary minus binds tighter than * and /.
    ("-2^2", -2**2), ("-pi^2", -math.pi**2), ("2^-1", 2**-1), ("2*-3", 2 * -3), ("-2*3^2", -2 * 3**2),
    ("-(-2)^2", -(-2)**2), ("2^-3*4", 2**-3 * 4), ("-2^-2", -2**-2), ("2^-3^0.5", 2**-3**0.5), ("--1", 1.0),
    ("1 - 2 - 3", -4.0), ("8 / 2 / 2", 2.0), ("-sin(1)^2", -math.sin(1)**2), ("3 - -pi^0.5 / 2", 3 + math.pi**0.5 / 2),
    ("((((((((((1))))))))))", 1.0),
])
def test_parameter_expressions(expr, value):
    np.testing.assert_allclose(state_of(f"qreg q[1];\nry({expr}) q[0];\n"),
                               [math.cos(value / 2), math.sin(value / 2)], atol=1e-14)


def test_measure_and_barrier_are_ignored():
    text = "qreg q[2];\ncreg c[2];\nh q[0];\nbarrier q;\nmeasure q[0] -> c[0];\nmeasure q -> c;\ncx q[0], q[1];\n"
    np.testing.assert_allclose(state_of(text), [2**-0.5, 0, 0, 2**-0.5], atol=1e-15)


def test_qelib1_gates_and_the_builtins_match_the_methods():
    text = ("qreg q[3];\nU(0.1, 0.2, 0.3) q[0];\nCX q[0], q[1];\nu3(0.4, 0.5, 0.6) q[2];\nu2(0.1, 0.2) q[1];\n"
            "u1(0.3) q[0];\ncu3(0.1, 0.2, 0.3) q[2], q[0];\nccx q[0], q[1], q[2];\ncswap q[2], q[0], q[1];\n"
            "rxx(0.7) q[0], q[2];\nrzz(0.2) q[1], q[2];\nsx q[1];\nsdg q[0];\ntdg q[2];\ncu1(0.4) q[1], q[2];\n")
    c = telm.Circuit(3)
    c.u3(0, 0.1, 0.2, 0.3)
    c.cx(0, 1)
    c.u3(2, 0.4, 0.5, 0.6)
    c.u2(1, 0.1, 0.2)
    c.p(0, 0.3)
    c.cu3(2, 0, 0.1, 0.2, 0.3)
    c.ccx(0, 1, 2)
    c.cswap(2, 0, 1)
    c.rxx(0, 2, 0.7)
    c.rzz(1, 2, 0.2)
    c.sx(1)
    c.sdg(0)
    c.tdg(2)
    c.cp(1, 2, 0.4)
    np.testing.assert_allclose(state_of(text), c.statevector(), atol=1e-14)


def test_comments_and_free_layout():
    text = "// a comment\nOPENQASM 2.0; qreg q[1]; U(pi,0,pi) q[0]; // flip\n"
    assert telm.Circuit.from_qasm(text).probabilities()[1] == pytest.approx(1)


@pytest.mark.parametrize("text, line, column, words", [
    ("OPENQASM 3.0;", 1, 10, "only OpenQASM 2.0"),
    ("qreg q[1];", 1, 1, "expected 'OPENQASM'"),
    ('OPENQASM 2.0;\nqreg q[1];\nh q[0];', 3, 1, 'needs include "qelib1.inc"'),
    ('OPENQASM 2.0;\ninclude "other.inc";', 2, 9, "only qelib1.inc"),
    (HEADER + "qreg q[2];\nfoo q[0];", 4, 1, "unknown gate 'foo'"),
    (HEADER + "qreg q[2];\nh r[0];", 4, 1, "'r' is not a quantum register"),
    (HEADER + "qreg q[2];\nh q[2];", 4, 1, "beyond the register"),
    (HEADER + "qreg q[2];\nh q[0]", 4, 7, "expected ';'"),
    (HEADER + "qreg q[2];\nrx(theta) q[0];", 4, 4, "unknown name 'theta'"),
    (HEADER + "qreg q[2];\nrx(1/0) q[0];", 4, 5, "division by zero"),
    (HEADER + "qreg q[2];\ncx q[0], q[0];", 4, 1, "given twice"),
    (HEADER + "qreg q[2];\nrx(0.1, 0.2) q[0];", 4, 1, "1 angle(s), 2 given"),
    (HEADER + "qreg q[2];\nreset q[0];", 4, 1, "'reset' is not supported"),
    (HEADER + "qreg q[2];\nh q[0] $", 4, 8, "unexpected character '$'"),
    ('OPENQASM 2.0; // a\r\n\r\n// b\n  // c\ninclude "qelib1.inc";\nqreg q[1];  h q[3];', 6, 13, "q[3] is beyond"),
    ("OPENQASM 2.0;\n\t// \"qelib1.inc\"\n\n  \"x", 4, 3, "unexpected character '\"'"),
    (HEADER + "gate g a { g a; }", 3, 12, "unknown gate 'g'"),
    (HEADER + "qreg a[2];\nqreg b[3];\ncx a, b;", 5, 1, "different sizes"),
    (HEADER + "qreg a[1];\nqreg r[3];\ncx a, r;", 5, 1, "different sizes"),
    (HEADER + "qreg a[3];\nqreg r[1];\nccx r, a[0], a[1];\ncx r[0], a;\ncx a, r;", 7, 1, "different sizes"),
    (HEADER + "qreg q[2];\ncx q, q[1];", 4, 1, "qubit q[1] given twice"),
    (HEADER + "qreg q[2];\nh q[99999999999999999999999];", 4, 1, "q[99999999999999999999999] is beyond"),
    # Expressions without a finite real value, at the operator, function or number at fault.
    (HEADER + "qreg q[1];\nrx(0^-1) q[0];", 4, 5, "0.0 ^ -1.0 is not a finite real number"),
    (HEADER + "qreg q[1];\nrx(1 + (-1)^0.5) q[0];", 4, 12, "-1.0 ^ 0.5 is not a finite real number"),
    (HEADER + "qreg q[1];\nrx(2 * ln(0)) q[0];", 4, 8, "ln(0.0) is not a finite real number"),
    (HEADER + "qreg q[1];\nrx(sqrt(-1)) q[0];", 4, 4, "sqrt(-1.0) is not a finite real number"),
    (HEADER + "qreg q[1];\nrx(exp(1000)) q[0];", 4, 4, "exp(1000.0) is not a finite real number"),
    (HEADER + "qreg q[1];\nrx(10^400) q[0];", 4, 6, "10.0 ^ 400.0 is not a finite real number"),
    (HEADER + "qreg q[1];\nrx(1 / (1e308 * 10)) q[0];", 4, 15, "1e+308 * 10.0 is not a finite real number"),
    (HEADER + "qreg q[1];\nrx(1e999) q[0];", 4, 4, "1e999 is not a finite real number"),
    (HEADER + "qreg q[1];\nrx(0 / 0) q[0];", 4, 6, "division by zero"),
    (HEADER + "qreg q[1];\nrx(tan(pi/2)^2^2^2^2) q[0];", 4, 13, "^ 65536.0 is not a finite real number"),
    (HEADER + "gate g(a) r {\n  rx(pi / a) r;\n  ry(ln(a)) r;\n}\nqreg q[1];\ng(0) q[0];", 4, 9,
     "division by zero (in the body of gate 'g', expanding the application at line 8, column 1)"),
    (HEADER + "gate g(a) r { rx(sqrt(a)) r; }\ngate f(b) r { g(b - 1) r; }\nqreg q[1];\nf(1) q[0];\nf(0) q[0];", 3, 18,
     "sqrt(-1.0) is not a finite real number (in the body of gate 'g', expanding the application at line 7, column 1)"),
    (HEADER + "qreg q[1];\nrx(sin(1, 2)) q[0];", 4, 9, "expected ')' to close the '(' at line 4, column 4"),
    (HEADER + "qreg q[1];\nrx((1) q[0];", 4, 8, "expected ')'"),
    (HEADER + "qreg q[1];\nrx(2 *) q[0];", 4, 7, "expected an expression, found ')'"),
    (HEADER + "qreg q[1];\nrx(sin 1) q[0];", 4, 8, "expected '(' after 'sin'"),
    # Definitions: arity checked where the body names a gate, names given once.
    (HEADER + "gate g a { rx(1, 2) a; }", 3, 12, "gate 'rx' takes 1 angle(s), 2 given"),
    (HEADER + "gate g a { cx a; }", 3, 12, "gate 'cx' takes 2 qubit(s), 1 given"),
    (HEADER + "gate g(t) a, b { }\nqreg q[2];\ng q[0], q[1];", 5, 1, "gate 'g' takes 1 angle(s), 0 given"),
    (HEADER + "gate g a, a { }", 3, 11, "qubit 'a' is named twice"),
    (HEADER + "gate g(t, t) a { }", 3, 11, "parameter 't' is named twice"),
    (HEADER + "gate h a { }", 3, 6, "gate 'h' is already defined"),
    (HEADER + "gate g a { }\ngate g a { }", 4, 6, "gate 'g' is already defined"),
    (HEADER + "gate U a { }", 3, 6, "gate 'U' is already defined"),
    ('OPENQASM 2.0;\ngate c3x a { }\ninclude "qelib1.inc";', 3, 9, "qelib1.inc defines gate 'c3x'"),
    ('OPENQASM 2.0;\ngate g a { h a; }', 2, 12, 'needs include "qelib1.inc"'),
    ('OPENQASM 2.0;\nqreg q[4];\nc3x q[0], q[1], q[2], q[3];', 3, 1, 'needs include "qelib1.inc"'),
    # Sizes are checked as the program is read, before anything is built.
    (HEADER + "qreg q[3000000];\nh q;", 3, 8, "register 'q' of 3000000 qubit(s) makes 3000000 qubits in all"),
    (HEADER + "qreg a[40];\nqreg b[40];", 4, 8, "makes 80 qubits in all: argument 'n_qubits': 80 is more than"),
    (HEADER + "qreg q[" + "9" * 5000 + "];", 3, 8, "more than a circuit holds"),
])
def test_errors_name_line_and_column(text, line, column, words):
    with pytest.raises(telm.QasmError) as info:
        telm.Circuit.from_qasm(text)
    assert (info.value.line, info.value.column) == (line, column), str(info.value)
    assert words in str(info.value) and str(info.value).startswith(f"line {line}, column {column}: ")
    assert isinstance(info.value, ValueError)


def doubling_definitions(levels):
    """Gate definitions g0 .. g<levels>, each applying the one before twice: g<k> is 2**k gates."""
    doubled = (f"gate g{k} a {{ g{k - 1} a; g{k - 1} a; }}\n" for k in range(1, levels + 1))
    return "gate g0 a { h a; }\n" + "".join(doubled)


@pytest.mark.parametrize("text, line, column", [
    (doubling_definitions(22) + "qreg q[1];\ng22 q[0];\n", 27, 1),  # 2**22 gates from 1 KB
    (doubling_definitions(15) + "qreg q[40];\nh q;\ng15 q;\n", 21, 1),  # 40 * 2**15 by broadcasting
    (doubling_definitions(1000) + "qreg q[1];\ng1000 q[0];\n", 1005, 1),
])
def test_programs_expanding_into_too_many_gates_are_refused_before_expanding(text, line, column):
    with pytest.raises(telm.QasmError) as info:
        telm.Circuit.from_qasm(HEADER + text)
    assert (info.value.line, info.value.column) == (line, column), str(info.value)
    assert f"a program may expand into at most {2**20} gates" in str(info.value)


@pytest.mark.parametrize("applications, refused_at", [
    (["g5 q;", "h q;", "g3 q[0];"], None),  # 20 * 32 + 20 + 8 = 668 gates
    (["g5 q;", "h q;", "g5 q;"], (3, 1)),  # 1300
    (["g8 q[0];", "g5 q[19];", "h q;"], None),  # 256 + 32 + 20 = 308
    (["g8 q[0];", "g8 q[1];", "g8 q[2];", "g8 q[3];"], (4, 1)),  # 1024
    (["g8 q[0];", "g8 q[1];", "g8 q[2];", "g7 q[3];", "h q[0];" * 104], None),  # exactly 1000
    (["g8 q[0];", "g8 q[1];", "g8 q[2];", "g7 q[3];", "h q[0];" * 105], (5, 7 * 104 + 1)),  # the 1001st
])
def test_the_gate_limit_counts_every_application_of_the_program(monkeypatch, applications, refused_at):
    monkeypatch.setattr(telm.qasm, "MAX_GATES", 1000)
    text = HEADER + doubling_definitions(8) + "qreg q[20];\n" + "\n".join(applications) + "\n"
    if refused_at is None:
        telm.Circuit.from_qasm(text)
        return
    with pytest.raises(telm.QasmError, match="a program may expand into at most 1000 gates") as info:
        telm.Circuit.from_qasm(text)
    assert (info.value.line, info.value.column) == (12 + refused_at[0], refused_at[1]), str(info.value)


@pytest.mark.parametrize("text", [
    "qreg q[1];\nrx(" + "(" * 20000 + "1" + ")" * 20000 + ") q[0];",
    "qreg q[1];\nrx(" + "-" * 20001 + "1) q[0];",
    "qreg q[1];\nrx(" + " + ".join(["1e-4"] * 20000) + ") q[0];",
    "qreg q[1];\nrx(" + "^".join(["1"] * 20000) + ") q[0];",
    "qreg q[1];\nrx(" + "sin(" * 5000 + "1" + ")" * 5000 + ") q[0];",
    "qreg q[1];\nrx(" + "-" * 20000 + "(" * 20000 + "1" + ")" * 20000 + ") q[0];",
    "gate g0 a { h a; }\n" + "".join(f"gate g{k} a {{ g{k - 1} a; }}\n" for k in range(1, 5000))
    + "qreg q[1];\ng4999 q[0];",
])
def test_deep_nesting_and_long_chains_do_not_exhaust_the_stack(text):
    assert telm.Circuit.from_qasm(HEADER + text).n_qubits == 1


@pytest.mark.parametrize("text", [
    "qreg q[1];\nrx(" + "(" * 20000 + "1) q[0];",
    "qreg q[1];\nrx(" + "-" * 20000 + ") q[0];",
])
def test_deep_nesting_that_is_not_closed_is_a_qasm_error(text):
    with pytest.raises(telm.QasmError):
        telm.Circuit.from_qasm(HEADER + text)


class Checked(float):
    """A float whose arithmetic refuses every result that is not a finite real number, as
    OpenQASM expressions do; Python's own parser then gives the reference precedence."""

    @staticmethod
    def of(value):
        if isinstance(value, complex) or not math.isfinite(value):
            raise ArithmeticError(value)
        return Checked(value)

    def __neg__(self):
        return Checked(-float(self))

    def __pos__(self):
        return self

    def __add__(self, other):
        return Checked.of(float(self) + float(other))

    def __sub__(self, other):
        return Checked.of(float(self) - float(other))

    def __mul__(self, other):
        return Checked.of(float(self) * float(other))

    def __truediv__(self, other):
        return Checked.of(float(self) / float(other))

    def __pow__(self, other):
        return Checked.of(float(self) ** float(other))


def checked_function(function):
    def apply(value):
        try:
            return Checked.of(function(float(value)))
        except ValueError as error:
            raise ArithmeticError(value) from error
    return apply


PYTHON_NAMES = {"C": Checked, "sin": checked_function(math.sin), "cos": checked_function(math.cos),
                "tan": checked_function(math.tan), "exp": checked_function(math.exp),
                "log": checked_function(math.log), "sqrt": checked_function(math.sqrt)}


def random_expression(rng, depth=3):
    """The same random expression as OpenQASM and as Python text: unary minus chains, every
    binary operator, parentheses and functions, without parentheses that would decide precedence."""
    qasm, python = [], []
    for k in range(rng.randint(1, 4)):
        if k:
            op = rng.choice("+-*/^")
            qasm.append(f" {op} ")
            python.append(f" {'**' if op == '^' else op} ")
        minus = "-" * rng.choice([0, 0, 1, 1, 2])
        kind = rng.randrange(6) if depth else rng.randrange(2)
        if kind == 0:
            number = rng.choice(["0", "1", "2", "3", "0.5", "2.5", "10", "1e2", "1.5e-3"])
            qasm.append(minus + number)
            python.append(f"{minus}C({number})")
        elif kind == 1:
            qasm.append(minus + "pi")
            python.append(f"{minus}C({math.pi!r})")
        elif kind in (2, 3):
            inner_qasm, inner_python = random_expression(rng, depth - 1)
            qasm.append(f"{minus}({inner_qasm})")
            python.append(f"{minus}({inner_python})")
        else:
            function = rng.choice(["sin", "cos", "sin", "cos", "tan", "exp", "ln", "sqrt"])
            inner_qasm, inner_python = random_expression(rng, depth - 1)
            qasm.append(f"{minus}{function}({inner_qasm})")
            python.append(f"{minus}{'log' if function == 'ln' else function}({inner_python})")
    return "".join(qasm), "".join(python)


def angle_of(text):
    """The angle that telm reads from the expression `text`, or None when it refuses it."""
    try:
        c = telm.Circuit.from_qasm(HEADER + f"qreg q[1];\nrz({text}) q[0];\n", optimize=False)
    except telm.QasmError:
        return None
    (_kind, _name, _targets, [(value, _terms)]), = c.__getstate__()[2]
    return value


def test_random_expressions_evaluate_as_python_does():
    rng = random.Random(7)
    refused = 0
    for _ in range(1000):
        qasm, python = random_expression(rng)
        try:
            expected = float(eval(python, {"__builtins__": {}}, PYTHON_NAMES))  # noqa: S307 - our own text
        except (ArithmeticError, ValueError):
            expected = None
            refused += 1
        assert angle_of(qasm) == expected, (qasm, python)
    assert 200 < refused < 800  # both outcomes are exercised


def test_random_expressions_match_qiskits_reader():
    qasm2 = pytest.importorskip("qiskit.qasm2")
    rng = random.Random(11)
    for _ in range(300):
        text, _python = random_expression(rng)
        ours = angle_of(text)
        if ours is None:
            continue  # qiskit lets some non-finite values through; telm refuses every one
        theirs = qasm2.loads(HEADER + f"qreg q[1];\nrz({text}) q[0];\n").data[0].operation.params[0]
        assert ours == pytest.approx(float(theirs), rel=1e-12, abs=1e-12), text


def operator_of(gate, n_qubits, angles=""):
    """The matrix telm gives the qelib1 gate, column k the state it makes of basis state k."""
    columns = []
    for k in range(2**n_qubits):
        flips = "".join(f"x q[{i}];\n" for i in range(n_qubits) if k >> (n_qubits - 1 - i) & 1)
        arguments = ", ".join(f"q[{i}]" for i in range(n_qubits))
        text = HEADER + f"qreg q[{n_qubits}];\n{flips}{gate}{angles} {arguments};\n"
        columns.append(telm.Circuit.from_qasm(text).statevector())
    return np.array(columns).T


def relative_phase_toffoli():
    m = np.eye(8, dtype=complex)
    m[5, 5] = -1
    m[6:, 6:] = [[0, -1j], [1j, 0]]
    return m


def relative_phase_c3x():
    m = np.eye(16, dtype=complex)
    m[12, 12], m[13, 13] = 1j, -1j
    m[14:, 14:] = [[0, 1], [-1, 0]]
    return m


SQRT_X = np.array([[1 + 1j, 1 - 1j], [1 - 1j, 1 + 1j]]) / 2


@pytest.mark.parametrize("gate, n_qubits, angles, matrix", [
    ("u0", 1, "(0.7)", np.eye(2)),
    ("rccx", 3, "", relative_phase_toffoli()),
    ("rc3x", 4, "", relative_phase_c3x()),
    ("c3x", 4, "", controlled(X, 3)),
    ("c3sqrtx", 4, "", controlled(SQRT_X, 3)),
    ("c4x", 5, "", controlled(X, 4)),
])
def test_the_qelib1_gates_built_from_others_have_qelib1s_matrices(gate, n_qubits, angles, matrix):
    np.testing.assert_allclose(operator_of(gate, n_qubits, angles), matrix, atol=1e-14)


def test_qelib1_gates_built_from_others_broadcast_and_nest_in_definitions():
    text = ("gate both a, b, c, d { c3x a, b, c, d; rc3x a, b, c, d; }\n"
            "qreg c[3];\nqreg t[3];\nx c;\nboth c[0], c[1], c[2], t[1];\nrccx c[0], c[1], t;\n")
    c = telm.Circuit(6)
    for q in range(3):
        c.x(q)
    c.unitary(relative_phase_c3x() @ controlled(X, 3), [0, 1, 2, 4])
    for q in range(3, 6):
        c.unitary(relative_phase_toffoli(), [0, 1, q])
    np.testing.assert_allclose(state_of(text), c.statevector(), atol=1e-14)


DATA = __import__("pathlib").Path(__file__).parent / "data"


def load(name):
    return telm.Circuit.from_qasm((DATA / name).read_text(encoding="utf-8"))


def test_ghz_circuit_of_the_test_data():
    state = load("ghz_20.qasm").statevector()
    expected = np.zeros(2**20)
    expected[[0, -1]] = 2**-0.5
    np.testing.assert_allclose(state, expected, atol=1e-12)


def test_qft_circuit_of_the_test_data_is_the_fourier_transform_of_its_input():
    state = load("qft_16.qasm").statevector()
    k = np.arange(2**16)
    np.testing.assert_allclose(state, np.exp(2j * np.pi * 12345 * k / 2**16) / 2**8, atol=1e-12)


def test_grover_circuit_of_the_test_data_finds_the_marked_item():
    c = load("grover_7_of_12.qasm")
    search = c.probabilities(targets=range(7))
    assert search.argmax() == 0b1011001 and search.max() > 0.99
    assert c.probabilities(targets=range(7, 12))[0] == pytest.approx(1)  # ancillas return to |0>
