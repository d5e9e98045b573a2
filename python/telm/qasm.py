"""OpenQASM 2.0 to telm.Circuit: registers, qelib1.inc gates, gate definitions, parameter
expressions; barrier and measure are read and ignored."""

from __future__ import annotations

import math
import re
from dataclasses import dataclass
from typing import TYPE_CHECKING, Callable, Union

if TYPE_CHECKING:
    from telm.circuit import Circuit


class QasmError(ValueError):
    """A construct that is not valid OpenQASM 2.0 or that telm does not run, at line:column."""

    def __init__(self, message: str, line: int, column: int) -> None:
        super().__init__(f"line {line}, column {column}: {message}")
        self.line = line
        self.column = column


@dataclass
class Token:
    kind: str  # "id", "real", "int", "string", "op", "end"
    text: str
    line: int
    column: int


TOKEN = re.compile(
    r"(?P<space>[ \t\r]+)|(?P<newline>\n)|(?P<comment>//[^\n]*)"
    r"|(?P<real>(?:\d+\.\d*|\.\d+)(?:[eE][-+]?\d+)?|\d+[eE][-+]?\d+)|(?P<int>\d+)"
    r"|(?P<id>[A-Za-z_][A-Za-z0-9_]*)|(?P<string>\"[^\"\n]*\")|(?P<op>->|==|[-+*/^(),;{}\[\]])"
)


def tokenize(text: str) -> list[Token]:
    tokens = []
    line, line_start, pos = 1, 0, 0
    while pos < len(text):
        match = TOKEN.match(text, pos)
        if match is None:
            raise QasmError(f"unexpected character {text[pos]!r}", line, pos - line_start + 1)
        kind = match.lastgroup or ""
        if kind == "newline":
            line, line_start = line + 1, match.end()
        elif kind not in ("space", "comment"):
            tokens.append(Token(kind, match.group(), line, pos - line_start + 1))
        pos = match.end()
    tokens.append(Token("end", "", line, pos - line_start + 1))
    return tokens


# Expressions: numbers, pi, parameter names, + - * / ^, unary minus, and the functions below.
Expr = Callable[[dict[str, float]], float]
FUNCTIONS: dict[str, Callable[[float], float]] = {
    "sin": math.sin, "cos": math.cos, "tan": math.tan, "exp": math.exp, "ln": math.log, "sqrt": math.sqrt,
}

# The gates of qelib1.inc, by the name telm knows them under; U and CX are OpenQASM's own.
QELIB1 = {
    "u3", "u2", "u1", "cx", "id", "u", "p", "x", "y", "z", "h", "s", "sdg", "t", "tdg", "sx", "sxdg", "rx", "ry",
    "rz", "cz", "cy", "swap", "ch", "ccx", "cswap", "crx", "cry", "crz", "cu1", "cp", "cu3", "csx", "cu", "rxx",
    "rzz",
}
BUILTIN = {"U": "u3", "CX": "cx"}


@dataclass
class GateDef:
    params: list[str]
    qubits: list[str]
    body: list[tuple[Token, list[Expr], list[str]]]


Argument = Union[tuple[str, int], str]  # q[2], or the whole register q


class Parser:
    def __init__(self, text: str) -> None:
        self.tokens = tokenize(text)
        self.pos = 0
        self.registers: dict[str, tuple[int, int]] = {}  # name -> (first qubit, size)
        self.cregs: dict[str, int] = {}
        self.gates: dict[str, GateDef] = {}
        self.included = False
        self.operations: list[tuple[Token, list[float], list[int]]] = []

    # --- tokens --------------------------------------------------------------------------

    def peek(self) -> Token:
        return self.tokens[self.pos]

    def next(self) -> Token:
        token = self.tokens[self.pos]
        self.pos += 1
        return token

    def error(self, message: str, token: Token | None = None) -> QasmError:
        token = token or self.peek()
        return QasmError(message, token.line, token.column)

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
            self.included = True
            self.expect(";")
        elif keyword in ("qreg", "creg"):
            self.next()
            name = self.expect_kind("id", "a register name")
            self.expect("[")
            size = int(self.expect_kind("int", "a register size").text)
            self.expect("]")
            self.expect(";")
            if name.text in self.registers or name.text in self.cregs:
                raise self.error(f"register '{name.text}' is already declared", name)
            if keyword == "qreg":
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

    def n_qubits(self) -> int:
        return sum(size for _, size in self.registers.values())

    def skip_statement(self) -> None:
        while self.next().text != ";":
            if self.peek().kind == "end":
                raise self.error("expected ';'")

    def gate_definition(self) -> None:
        self.next()
        name = self.expect_kind("id", "a gate name")
        params: list[str] = []
        if self.accept("("):
            if not self.accept(")"):
                params = self.identifiers()
                self.expect(")")
        qubits = self.identifiers()
        self.expect("{")
        body = []
        while not self.accept("}"):
            token = self.peek()
            if token.kind == "id" and token.text == "barrier":
                self.skip_statement()
                continue
            gate, exprs, args = self.call(params)
            if gate.text not in self.gates and gate.text not in BUILTIN and gate.text not in QELIB1:
                raise self.error(f"unknown gate '{gate.text}' (a gate body uses gates defined before it)", gate)
            for arg in args:
                if not isinstance(arg, str) or arg not in qubits:
                    raise self.error(f"'{arg}' is not a qubit argument of gate '{name.text}'", token)
            body.append((gate, exprs, [a for a in args if isinstance(a, str)]))
        self.gates[name.text] = GateDef(params, qubits, body)

    def identifiers(self) -> list[str]:
        names = [self.expect_kind("id", "a name").text]
        while self.accept(","):
            names.append(self.expect_kind("id", "a name").text)
        return names

    def call(self, params: list[str]) -> tuple[Token, list[Expr], list[Argument]]:
        gate = self.expect_kind("id", "a gate name")
        exprs: list[Expr] = []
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

    def argument(self) -> Argument:
        name = self.expect_kind("id", "a qubit argument")
        if self.accept("["):
            index = int(self.expect_kind("int", "a qubit index").text)
            self.expect("]")
            return (name.text, index)
        return name.text

    def application(self) -> None:
        gate, exprs, args = self.call([])
        angles = [e({}) for e in exprs]
        # Whole registers broadcast: every register argument has the same size.
        qubit_lists = []
        for arg in args:
            register = arg if isinstance(arg, str) else arg[0]
            if register not in self.registers:
                raise self.error(f"'{register}' is not a quantum register", gate)
            first, size = self.registers[register]
            if isinstance(arg, str):
                qubit_lists.append([first + i for i in range(size)])
            else:
                if arg[1] >= size:
                    raise self.error(f"qubit {register}[{arg[1]}] is beyond the register's {size} qubit(s)", gate)
                qubit_lists.append([first + arg[1]])
        width = max(len(q) for q in qubit_lists)
        if any(len(q) not in (1, width) for q in qubit_lists):
            raise self.error("registers of different sizes in one gate application", gate)
        for i in range(width):
            self.expand(gate, angles, [q[i] if len(q) > 1 else q[0] for q in qubit_lists])

    def expand(self, gate: Token, angles: list[float], qubits: list[int]) -> None:
        name = gate.text
        definition = self.gates.get(name)
        if definition is not None:
            if len(angles) != len(definition.params) or len(qubits) != len(definition.qubits):
                raise self.error(
                    f"gate '{name}' takes {len(definition.params)} parameter(s) and {len(definition.qubits)} "
                    f"qubit(s), given {len(angles)} and {len(qubits)}", gate)
            env = dict(zip(definition.params, angles))
            where = dict(zip(definition.qubits, qubits))
            for inner, exprs, args in definition.body:
                self.expand(inner, [e(env) for e in exprs], [where[a] for a in args])
            return
        if name in BUILTIN:
            name = BUILTIN[name]
        elif name not in QELIB1:
            raise self.error(f"unknown gate '{name}'", gate)
        elif not self.included:
            raise self.error(f"gate '{name}' needs include \"qelib1.inc\"", gate)
        self.operations.append((Token(gate.kind, name, gate.line, gate.column), angles, qubits))

    # --- expressions ---------------------------------------------------------------------

    def expression(self, params: list[str]) -> Expr:
        left = self.term(params)
        while self.peek().text in ("+", "-") and self.peek().kind == "op":
            op = self.next().text
            right, prev = self.term(params), left
            left = (lambda a, b: lambda env: a(env) + b(env))(prev, right) if op == "+" else \
                (lambda a, b: lambda env: a(env) - b(env))(prev, right)
        return left

    def term(self, params: list[str]) -> Expr:
        left = self.power(params)
        while self.peek().text in ("*", "/") and self.peek().kind == "op":
            op_token = self.next()
            right, prev = self.power(params), left
            if op_token.text == "*":
                left = (lambda a, b: lambda env: a(env) * b(env))(prev, right)
            else:
                left = (lambda a, b, t: lambda env: self.divide(a(env), b(env), t))(prev, right, op_token)
        return left

    def divide(self, a: float, b: float, token: Token) -> float:
        if b == 0:
            raise QasmError("division by zero", token.line, token.column)
        return a / b

    def power(self, params: list[str]) -> Expr:
        base = self.unary(params)
        if self.accept("^"):
            exponent = self.power(params)  # right-associative
            return lambda env: base(env) ** exponent(env)
        return base

    def unary(self, params: list[str]) -> Expr:
        if self.accept("-"):
            operand = self.unary(params)
            return lambda env: -operand(env)
        if self.accept("+"):
            return self.unary(params)
        return self.primary(params)

    def primary(self, params: list[str]) -> Expr:
        token = self.next()
        if token.kind in ("real", "int"):
            value = float(token.text)
            return lambda env: value
        if token.kind == "op" and token.text == "(":
            inner = self.expression(params)
            self.expect(")")
            return inner
        if token.kind == "id":
            if token.text == "pi":
                return lambda env: math.pi
            if token.text in FUNCTIONS:
                function = FUNCTIONS[token.text]
                self.expect("(")
                argument = self.expression(params)
                self.expect(")")
                return lambda env: function(argument(env))
            if token.text in params:
                name = token.text
                return lambda env: env[name]
            raise self.error(f"unknown name '{token.text}' in an expression", token)
        raise self.error(f"expected an expression, found {token.text or 'the end'!r}", token)


def parse(text: str, new_circuit: Callable[[int], Circuit]) -> Circuit:
    """The circuit that `text` (OpenQASM 2.0) describes, qubits numbered across the registers
    in declaration order: `new_circuit(n_qubits)` makes it empty, then its gates are added."""
    if not isinstance(text, str):
        raise TypeError(f"argument 'text': expected a str, got {type(text).__name__}")
    parser = Parser(text)
    parser.program()
    circuit = new_circuit(parser.n_qubits())
    for gate, angles, qubits in parser.operations:
        try:
            circuit.gate(gate.text, qubits, *angles)
        except ValueError as error:
            raise QasmError(str(error), gate.line, gate.column) from None
    return circuit
