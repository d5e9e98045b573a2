"""OpenQASM 2.0 to telm.Circuit: registers, qelib1.inc gates, gate definitions, parameter
expressions; barrier and measure are read and ignored.

Every failure in a program, whether of its syntax, its registers, its gates or the value of an
expression, raises QasmError naming the line and column of the construct at fault. A program may
declare at most as many qubits as a Circuit holds, and expand into at most MAX_GATES gates once
its gate definitions are unfolded: both are checked before anything is built, as the program is
read.
"""

from __future__ import annotations

import math
import operator
import re
from collections.abc import Sequence
from dataclasses import dataclass
from typing import Callable, NamedTuple, Protocol, TypeVar, Union

from telm import _engine


class GateSink(Protocol):
    """What the reader builds into: a circuit that takes gates by name (telm.Circuit)."""

    def gate(self, name: str, targets: Sequence[int], *angles: float) -> None: ...


Built = TypeVar("Built", bound=GateSink)

# The most gates a program may expand into: its gate applications with every gate definition
# unfolded and every register broadcast, counted before anything is built. A fixed count (not a
# share of memory), so a program is accepted or refused alike on every machine.
MAX_GATES = 2**20


class QasmError(ValueError):
    """A construct that is not valid OpenQASM 2.0 or that telm does not run, at line:column."""

    def __init__(self, message: str, line: int, column: int) -> None:
        super().__init__(f"line {line}, column {column}: {message}")
        self.message = message
        self.line = line
        self.column = column


class Token(NamedTuple):  # a tuple of plain values, which the garbage collector stops tracking
    kind: str  # "id", "real", "int", "string", "op", "end"
    text: str
    line: int
    column: int


# Blanks and comments (with the line breaks among them) are one match each, so a program costs
# about one match per token.
TOKEN = re.compile(
    r"(?P<blank>(?:[ \t\r\n]|//[^\n]*)+)"
    r"|(?P<real>(?:\d+\.\d*|\.\d+)(?:[eE][-+]?\d+)?|\d+[eE][-+]?\d+)|(?P<int>\d+)"
    r"|(?P<id>[A-Za-z_][A-Za-z0-9_]*)|(?P<string>\"[^\"\n]*\")|(?P<op>->|==|[-+*/^(),;{}\[\]])"
)


def tokenize(text: str) -> list[Token]:
    tokens = []
    line, line_start, pos = 1, 0, 0
    for match in TOKEN.finditer(text):
        start = match.start()
        if start != pos:
            break  # text[pos] starts no token
        pos = match.end()
        kind = match.lastgroup or ""
        if kind != "blank":
            tokens.append(Token(kind, match.group(), line, start - line_start + 1))
            continue
        breaks = text.count("\n", start, pos)
        if breaks:
            line, line_start = line + breaks, text.rindex("\n", start, pos) + 1
    if pos != len(text):
        raise QasmError(f"unexpected character {text[pos]!r}", line, pos - line_start + 1)
    tokens.append(Token("end", "", line, pos - line_start + 1))
    return tokens


def error_at(token: Token, message: str) -> QasmError:
    return QasmError(message, token.line, token.column)


# --- expressions ---------------------------------------------------------------------------
#
# An expression is read into postfix steps and evaluated with a value stack, both without
# recursion, so neither deep nesting nor long sums exhaust Python's stack. Precedence, loosest
# first: + and -, then * and /, then unary minus, then ^ (right-associative), as in Python, where
# -2**2 is -4 and 2**-1 is 0.5. Every step must give a finite real number; the first that does
# not is refused at its operator, function or number.

FUNCTIONS: dict[str, Callable[[float], float]] = {
    "sin": math.sin, "cos": math.cos, "tan": math.tan, "exp": math.exp, "ln": math.log, "sqrt": math.sqrt,
}
BINARY: dict[str, tuple[int, Callable[[float, float], float]]] = {  # precedence, operation
    "+": (1, operator.add), "-": (1, operator.sub), "*": (2, operator.mul), "/": (2, operator.truediv),
    "^": (4, math.pow),
}
NEGATE_PRECEDENCE = 3

# Postfix steps: (PUSH, number, token), (PARAMETER, index, token), (NEGATE, None, token),
# (BINARY_STEP, operator, token), (CALL, function name, token).
PUSH, PARAMETER, NEGATE, BINARY_STEP, CALL = range(5)
Step = tuple[int, Union[float, int, str, None], Token]


def describe(value: float) -> str:
    return repr(float(value))


@dataclass
class Expression:
    steps: list[Step]

    def evaluate(self, values: list[float]) -> float:
        stack: list[float] = []
        for kind, operand, token in self.steps:
            if kind == PUSH:
                stack.append(operand)  # type: ignore[arg-type]
                continue
            if kind == PARAMETER:
                stack.append(values[operand])  # type: ignore[index]
                continue
            if kind == NEGATE:
                stack[-1] = -stack[-1]
                continue
            if kind == CALL:
                argument = stack[-1]
                try:
                    result = FUNCTIONS[operand](argument)  # type: ignore[index]
                except (ArithmeticError, ValueError):
                    result = math.nan
                if not math.isfinite(result):
                    raise error_at(token, f"{operand}({describe(argument)}) is not a finite real number")
            else:
                right = stack.pop()
                left = stack[-1]
                if operand == "/" and right == 0:
                    raise error_at(token, "division by zero")
                try:
                    result = BINARY[operand][1](left, right)  # type: ignore[index]
                except (ArithmeticError, ValueError):
                    result = math.nan
                if not math.isfinite(result):
                    raise error_at(token, f"{describe(left)} {operand} {describe(right)} is not a finite real number")
            stack[-1] = result
        return stack[-1]


class ExpressionReader:
    """Reads one expression from `tokens` at `pos` by operator precedence, into postfix steps.

    It stops before the first token that cannot continue the expression (the ',' or ')' of the
    enclosing list), leaving that token to the caller.
    """

    def __init__(self, tokens: list[Token], pos: int, params: list[str]) -> None:
        self.tokens = tokens
        self.pos = pos
        self.params = params
        self.steps: list[Step] = []
        # Pending operators and open parentheses: (kind, precedence, operator, token), kind one of
        # "binary", "negate", "(" and "call" (a function's parenthesis).
        self.pending: list[tuple[str, int, str, Token]] = []
        self.open = 0  # how many of them are parentheses

    def read(self) -> Expression:
        want_operand = True
        while True:
            token = self.tokens[self.pos]
            if want_operand:
                self.pos += 1
                want_operand = self.operand(token)
                continue
            if token.kind == "op" and token.text in BINARY:
                self.pos += 1
                self.binary(token)
                want_operand = True
            elif token.kind == "op" and token.text == ")" and self.open:
                self.pos += 1
                self.close()
            else:
                break
        while self.pending:
            kind, _, symbol, token = self.pending.pop()
            if kind in ("(", "call"):
                found = self.tokens[self.pos]
                raise error_at(found, f"expected ')' to close the '(' at line {token.line}, column {token.column}, "
                                      f"found {found.text or 'the end'!r}")
            self.emit(kind, symbol, token)
        return Expression(self.steps)

    def operand(self, token: Token) -> bool:
        """Reads a token where an operand is due; True while an operand is still due after it."""
        if token.kind in ("real", "int"):
            value = float(token.text)
            if not math.isfinite(value):
                raise error_at(token, f"{token.text} is not a finite real number")
            self.steps.append((PUSH, value, token))
            return False
        if token.kind == "op" and token.text == "(":
            self.pending.append(("(", 0, "(", token))
            self.open += 1
            return True
        if token.kind == "op" and token.text == "-":
            self.pending.append(("negate", NEGATE_PRECEDENCE, "-", token))
            return True
        if token.kind == "op" and token.text == "+":
            return True
        if token.kind == "id":
            if token.text == "pi":
                self.steps.append((PUSH, math.pi, token))
                return False
            if token.text in FUNCTIONS:
                parenthesis = self.tokens[self.pos]
                if parenthesis.kind != "op" or parenthesis.text != "(":
                    raise error_at(parenthesis, f"expected '(' after '{token.text}', found "
                                                f"{parenthesis.text or 'the end'!r}")
                self.pos += 1
                self.pending.append(("call", 0, token.text, token))
                self.open += 1
                return True
            if token.text in self.params:
                self.steps.append((PARAMETER, self.params.index(token.text), token))
                return False
            raise error_at(token, f"unknown name '{token.text}' in an expression")
        raise error_at(token, f"expected an expression, found {token.text or 'the end'!r}")

    def binary(self, token: Token) -> None:
        precedence = BINARY[token.text][0]
        right_associative = token.text == "^"
        while self.pending:
            kind, pending_precedence, symbol, pending_token = self.pending[-1]
            if kind in ("(", "call"):
                break
            if pending_precedence < precedence or (pending_precedence == precedence and right_associative):
                break
            self.pending.pop()
            self.emit(kind, symbol, pending_token)
        self.pending.append(("binary", precedence, token.text, token))

    def close(self) -> None:
        """Emits the operators inside the innermost open parenthesis, and its function if it has one."""
        self.open -= 1
        while True:
            kind, _, symbol, token = self.pending.pop()
            if kind == "(":
                return
            if kind == "call":
                self.steps.append((CALL, symbol, token))
                return
            self.emit(kind, symbol, token)

    def emit(self, kind: str, symbol: str, token: Token) -> None:
        self.steps.append((NEGATE, None, token) if kind == "negate" else (BINARY_STEP, symbol, token))


# --- gates -----------------------------------------------------------------------------------

# The gates of qelib1.inc that telm runs as one gate each, by their qelib1 name; the engine knows
# them under the same name. U and CX are OpenQASM's own.
QELIB1 = {
    "u3", "u2", "u1", "cx", "id", "u", "p", "x", "y", "z", "h", "s", "sdg", "t", "tdg", "sx", "sxdg", "rx", "ry",
    "rz", "cz", "cy", "swap", "ch", "ccx", "cswap", "crx", "cry", "crz", "cu1", "cp", "cu3", "csx", "cu", "rxx",
    "rzz",
}
BUILTIN = {"U": "u3", "CX": "cx"}

# The other gates of qelib1.inc, defined there in terms of the ones above: u0 is an identity
# lasting gamma single-qubit gate lengths; rccx and rc3x are the Toffoli and the 3-controlled X up
# to relative phases; c3sqrtx applies sqrt(X) under three controls. Read as gate definitions when
# a program includes qelib1.inc.
QELIB1_GATES = {"u0", "rccx", "rc3x", "c3x", "c3sqrtx", "c4x"}
QELIB1_DEFINITIONS = """
gate u0(gamma) q { id q; }
gate rccx a, b, c {
  u2(0, pi) c; u1(pi/4) c; cx b, c; u1(-pi/4) c; cx a, c; u1(pi/4) c; cx b, c; u1(-pi/4) c; u2(0, pi) c;
}
gate rc3x a, b, c, d {
  u2(0, pi) d; u1(pi/4) d; cx c, d; u1(-pi/4) d; u2(0, pi) d; cx a, d; u1(pi/4) d; cx b, d; u1(-pi/4) d;
  cx a, d; u1(pi/4) d; cx b, d; u1(-pi/4) d; u2(0, pi) d; u1(pi/4) d; cx c, d; u1(-pi/4) d; u2(0, pi) d;
}
gate c3x a, b, c, d {
  h d; p(pi/8) a; p(pi/8) b; p(pi/8) c; p(pi/8) d;
  cx a, b; p(-pi/8) b; cx a, b; cx b, c; p(-pi/8) c; cx a, c; p(pi/8) c; cx b, c; p(-pi/8) c; cx a, c;
  cx c, d; p(-pi/8) d; cx b, d; p(pi/8) d; cx c, d; p(-pi/8) d; cx a, d;
  p(pi/8) d; cx c, d; p(-pi/8) d; cx b, d; p(pi/8) d; cx c, d; p(-pi/8) d; cx a, d; h d;
}
gate c3sqrtx a, b, c, d {
  h d; cu1(pi/8) a, d; h d; cx a, b; h d; cu1(-pi/8) b, d; h d; cx a, b; h d; cu1(pi/8) b, d; h d;
  cx b, c; h d; cu1(-pi/8) c, d; h d; cx a, c; h d; cu1(pi/8) c, d; h d;
  cx b, c; h d; cu1(-pi/8) c, d; h d; cx a, c; h d; cu1(pi/8) c, d; h d;
}
gate c4x a, b, c, d, e {
  h e; cu1(pi/2) d, e; h e; c3x a, b, c, d; h e; cu1(-pi/2) d, e; h e; c3x a, b, c, d; c3sqrtx a, b, c, e;
}
"""


def engine_arities() -> dict[str, tuple[int, int]]:
    """Qubit and angle counts of the engine's gates, by name."""
    return {name: (n_targets, n_angles) for names, n_targets, n_angles in _engine.gates() for name in names}


@dataclass
class Call:
    """One gate application inside a gate definition."""

    name: str  # a defined gate, or the engine's name of a built-in one
    exprs: list[Expression]
    qubits: list[int]  # positions among the definition's qubit arguments


@dataclass
class GateDef:
    params: list[str]
    qubits: list[str]
    body: list[Call]
    size: int  # how many engine gates one application expands into


# An engine gate of the program: its name, angles, qubits and the index in Parser.sites of the
# application in the program text that produced it. A tuple of plain values, which the garbage
# collector stops tracking, so a million of them cost it nothing.
Operation = tuple[str, tuple[float, ...], tuple[int, ...], int]


Argument = Union[tuple[Token, Token, int], Token]  # q[2] (register, index and its value), or the whole register q


class Parser:
    def __init__(self, text: str, new_circuit: Callable[[int], object] | None = None) -> None:
        """`new_circuit(n)`, when given, refuses more qubits than a circuit holds (ValueError)."""
        self.new_circuit = new_circuit
        self.tokens = tokenize(text)
        self.pos = 0
        self.registers: dict[str, tuple[int, int]] = {}  # name -> (first qubit, size)
        self.cregs: dict[str, int] = {}
        self.gates: dict[str, GateDef] = {}
        self.included = False
        self.operations: list[Operation] = []
        self.sites: list[Token] = []  # the applications that produced the operations
        self.arities = engine_arities()

    # --- tokens --------------------------------------------------------------------------

    def peek(self) -> Token:
        return self.tokens[self.pos]

    def next(self) -> Token:
        token = self.tokens[self.pos]
        self.pos += 1
        return token

    def error(self, message: str, token: Token | None = None) -> QasmError:
        return error_at(token or self.peek(), message)

    def expect(self, text: str) -> Token:
        token = self.next()
        if token.text != text or token.kind in ("string",):
            raise self.error(f"expected '{text}', found {token.text or 'the end'!r}", token)
        return token

    def expect_kind(self, kind: str, what: str) -> Token:
        token = self.next()
        if token.kind != kind:
            raise self.error(f"expected {what}, found {token.text or 'the end'!r}", token)
        return token

    def accept(self, text: str) -> bool:
        if self.peek().text == text and self.peek().kind == "op":
            self.pos += 1
            return True
        return False

    def natural(self, what: str) -> tuple[Token, int]:
        """A non-negative integer literal; one too long to be a size or an index reads as 2**64."""
        token = self.expect_kind("int", what)
        digits = token.text.lstrip("0") or "0"
        return token, int(digits) if len(digits) <= 20 else 2**64

    # --- program -------------------------------------------------------------------------

    def program(self) -> None:
        self.expect("OPENQASM")
        version = self.next()
        if version.text not in ("2.0", "2"):
            raise self.error(f"only OpenQASM 2.0 is supported, not {version.text!r}", version)
        self.expect(";")
        while self.peek().kind != "end":
            self.statement()

    def statement(self) -> None:
        token = self.peek()
        keyword = token.text if token.kind == "id" else ""
        if keyword == "include":
            self.next()
            name = self.expect_kind("string", "a file name in quotes")
            if name.text != '"qelib1.inc"':
                raise self.error(f"only qelib1.inc can be included, not {name.text}", name)
            self.expect(";")
            self.include(name)
        elif keyword in ("qreg", "creg"):
            self.next()
            name = self.expect_kind("id", "a register name")
            self.expect("[")
            size_token, size = self.natural("a register size")
            self.expect("]")
            self.expect(";")
            if name.text in self.registers or name.text in self.cregs:
                raise self.error(f"register '{name.text}' is already declared", name)
            if keyword == "qreg":
                self.check_qubit_count(size_token, name.text, size)
                self.registers[name.text] = (self.n_qubits(), size)
            else:
                self.cregs[name.text] = size
        elif keyword == "gate":
            self.gate_definition()
        elif keyword in ("measure", "barrier"):
            self.skip_statement()
        elif keyword in ("reset", "opaque", "if"):
            raise self.error(f"'{keyword}' is not supported", token)
        else:
            self.application()

    def include(self, name: Token) -> None:
        if self.included:
            return
        for gate in self.gates:
            if gate in QELIB1 or gate in QELIB1_GATES:
                raise self.error(f"qelib1.inc defines gate '{gate}', which the program defined before", name)
        self.included = True
        self.gates.update(qelib1_definitions())

    def n_qubits(self) -> int:
        return sum(size for _, size in self.registers.values())

    def check_qubit_count(self, token: Token, name: str, size: int) -> None:
        """Refuses a register that takes the program past the qubits a Circuit holds, before any
        qubit is numbered."""
        total = self.n_qubits() + size
        if total >= 2**64:
            raise self.error(f"register '{name}' of {token.text} qubits makes {total} qubits in all, more than a "
                             f"circuit holds", token)
        try:
            if self.new_circuit is not None:
                self.new_circuit(total)
        except ValueError as refusal:
            raise self.error(f"register '{name}' of {token.text} qubit(s) makes {total} qubits in all: {refusal}",
                             token) from None

    def skip_statement(self) -> None:
        while self.next().text != ";":
            if self.peek().kind == "end":
                raise self.error("expected ';'")

    def gate_definition(self) -> None:
        self.next()
        name = self.expect_kind("id", "a gate name")
        if name.text in self.gates or name.text in BUILTIN or (self.included and name.text in QELIB1):
            raise self.error(f"gate '{name.text}' is already defined", name)
        params: list[str] = []
        if self.accept("("):
            if not self.accept(")"):
                params = self.identifiers("parameter")
                self.expect(")")
        qubits = self.identifiers("qubit")
        self.expect("{")
        body = []
        while not self.accept("}"):
            token = self.peek()
            if token.kind == "id" and token.text == "barrier":
                self.skip_statement()
                continue
            gate, exprs, args = self.call(params)
            positions = []
            for arg in args:
                if not isinstance(arg, Token) or arg.text not in qubits:
                    where = arg if isinstance(arg, Token) else arg[0]
                    raise self.error(f"'{where.text}' is not a qubit argument of gate '{name.text}'", where)
                positions.append(qubits.index(arg.text))
            target = self.resolve(gate)
            self.check_arity(gate, target, len(exprs), len(args))
            body.append(Call(target, exprs, positions))
        size = sum(self.gates[c.name].size if c.name in self.gates else 1 for c in body)
        self.gates[name.text] = GateDef(params, qubits, body, size)

    def identifiers(self, what: str) -> list[str]:
        names: list[str] = []
        while True:
            token = self.expect_kind("id", f"a {what} name")
            if token.text in names:
                raise self.error(f"{what} '{token.text}' is named twice", token)
            names.append(token.text)
            if not self.accept(","):
                return names

    def call(self, params: list[str]) -> tuple[Token, list[Expression], list[Argument]]:
        gate = self.expect_kind("id", "a gate name")
        exprs: list[Expression] = []
        if self.accept("("):
            if not self.accept(")"):
                exprs.append(self.expression(params))
                while self.accept(","):
                    exprs.append(self.expression(params))
                self.expect(")")
        args = [self.argument()]
        while self.accept(","):
            args.append(self.argument())
        self.expect(";")
        return gate, exprs, args

    def expression(self, params: list[str]) -> Expression:
        reader = ExpressionReader(self.tokens, self.pos, params)
        expression = reader.read()
        self.pos = reader.pos
        return expression

    def argument(self) -> Argument:
        name = self.expect_kind("id", "a qubit argument")
        if self.accept("["):
            token, index = self.natural("a qubit index")
            self.expect("]")
            return (name, token, index)
        return name

    def resolve(self, gate: Token) -> str:
        """The name a gate application refers to: a defined gate or the engine's built-in one."""
        if gate.text in self.gates:
            return gate.text
        if gate.text in BUILTIN:
            return BUILTIN[gate.text]
        if gate.text in QELIB1 or gate.text in QELIB1_GATES:
            if not self.included:
                raise self.error(f"gate '{gate.text}' needs include \"qelib1.inc\"", gate)
            return gate.text
        raise self.error(f"unknown gate '{gate.text}'", gate)

    def check_arity(self, gate: Token, name: str, n_angles: int, n_qubits: int) -> None:
        definition = self.gates.get(name)
        wanted_qubits, wanted_angles = (
            (len(definition.qubits), len(definition.params)) if definition else self.arities[name])
        if n_angles != wanted_angles:
            raise self.error(f"gate '{gate.text}' takes {wanted_angles} angle(s), {n_angles} given", gate)
        if n_qubits != wanted_qubits:
            raise self.error(f"gate '{gate.text}' takes {wanted_qubits} qubit(s), {n_qubits} given", gate)

    def application(self) -> None:
        gate, exprs, args = self.call([])
        name = self.resolve(gate)
        self.check_arity(gate, name, len(exprs), len(args))
        angles = [e.evaluate([]) for e in exprs]
        # Whole registers broadcast: every register given whole has the same size, and a single
        # qubit goes with each of their qubits.
        starts: list[tuple[int, bool]] = []  # each argument's first qubit, and whether it is broadcast
        width: int | None = None
        for arg in args:
            register = arg if isinstance(arg, Token) else arg[0]
            if register.text not in self.registers:
                raise self.error(f"'{register.text}' is not a quantum register", gate)
            first, size = self.registers[register.text]
            if isinstance(arg, Token):
                if width is not None and size != width:
                    raise self.error(f"registers of different sizes in one gate application: '{register.text}' "
                                     f"has {size} qubit(s), a register before it {width}", gate)
                width = size
                starts.append((first, True))
            else:
                if arg[2] >= size:
                    raise self.error(f"qubit {register.text}[{arg[1].text}] is beyond the register's {size} qubit(s)",
                                     gate)
                starts.append((first + arg[2], False))
        count = 1 if width is None else width
        definition = self.gates.get(name)
        added = count * (definition.size if definition else 1)
        if len(self.operations) + added > MAX_GATES:
            raise self.error(f"the program expands to more than {MAX_GATES} gates here ({len(self.operations)} "
                             f"before this application, which adds {added}): a program may expand into at most "
                             f"{MAX_GATES} gates", gate)
        for i in range(count):
            qubits = [first + i if broadcast else first for first, broadcast in starts]
            if len(set(qubits)) != len(qubits):
                repeated = next(q for q in qubits if qubits.count(q) > 1)
                raise self.error(f"qubit {self.qubit_name(repeated)} given twice to gate '{gate.text}'", gate)
            self.expand(gate, name, angles, qubits)

    def qubit_name(self, qubit: int) -> str:
        for register, (first, size) in self.registers.items():
            if first <= qubit < first + size:
                return f"{register}[{qubit - first}]"
        return str(qubit)

    def expand(self, site: Token, name: str, angles: list[float], qubits: list[int]) -> None:
        """Appends the engine gates of one application, unfolding gate definitions without recursion."""
        self.sites.append(site)
        site_index = len(self.sites) - 1
        work: list[tuple[str, list[float], list[int]]] = [(name, angles, qubits)]
        while work:
            name, angles, qubits = work.pop()
            definition = self.gates.get(name)
            if definition is None:
                self.operations.append((name, tuple(angles), tuple(qubits), site_index))
                continue
            inner = []
            for call in definition.body:  # in order, so the first failing expression is the one named
                try:
                    values = [e.evaluate(angles) for e in call.exprs]
                except QasmError as error:
                    raise QasmError(f"{error.message} (in the body of gate '{name}', expanding the application at "
                                    f"line {site.line}, column {site.column})", error.line, error.column) from None
                inner.append((call.name, values, [qubits[p] for p in call.qubits]))
            work.extend(reversed(inner))


_qelib1_definitions: dict[str, GateDef] = {}


def qelib1_definitions() -> dict[str, GateDef]:
    """The gates qelib1.inc defines in terms of others, read once."""
    if not _qelib1_definitions:
        reader = Parser(QELIB1_DEFINITIONS)
        reader.included = True
        while reader.peek().kind != "end":
            reader.gate_definition()
        _qelib1_definitions.update(reader.gates)
    return _qelib1_definitions


def parse(text: str, new_circuit: Callable[[int], Built]) -> Built:
    """The circuit that `text` (OpenQASM 2.0) describes, qubits numbered across the registers
    in declaration order: `new_circuit(n_qubits)` makes it empty, then its gates are added.

    Raises QasmError (a ValueError) with the line and column of the first fault: invalid syntax,
    an unknown register, gate or name, a qubit out of range or given twice, registers of
    different sizes given whole to one gate, an expression step without a finite real value, more
    qubits than a Circuit holds, or more than MAX_GATES (2**20) gates once gate definitions are
    unfolded and registers broadcast.
    """
    if not isinstance(text, str):
        raise TypeError(f"argument 'text': expected a str, got {type(text).__name__}")
    parser = Parser(text, new_circuit)
    parser.program()
    circuit = new_circuit(parser.n_qubits())
    for name, angles, qubits, site in parser.operations:
        try:
            circuit.gate(name, qubits, *angles)
        except ValueError as error:
            raise error_at(parser.sites[site], str(error)) from None
    return circuit
