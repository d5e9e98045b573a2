"""What telm.Circuit and telm.MPS share: one method per one- and two-qubit gate, and the check of
a user's unitary."""

from __future__ import annotations

from collections.abc import Sequence
from typing import Generic, TypeVar

import numpy as np
import numpy.typing as npt

# Largest deviation of U U^dagger from the identity that `unitary` accepts.
UNITARY_TOLERANCE = 1e-8

A = TypeVar("A")


def checked_unitary(matrix: npt.ArrayLike) -> npt.NDArray[np.complex128]:
    """`matrix` as a C-contiguous complex array, refused unless square and unitary."""
    u = np.ascontiguousarray(matrix, dtype=np.complex128)
    if u.ndim != 2 or u.shape[0] != u.shape[1]:
        raise ValueError(f"argument 'matrix': expected a square matrix, got shape {u.shape}")
    deviation = float(np.max(np.abs(u @ u.conj().T - np.eye(u.shape[0])))) if u.size else 0.0
    if not deviation <= UNITARY_TOLERANCE:
        raise ValueError(f"argument 'matrix': not unitary (largest entry of U U^dagger - I is {deviation:.3g})")
    return u


class GateMethods(Generic[A]):
    """`c.h(0)`, `c.cx(0, 1)`, `c.rz(q, angle)`, ...: each calls `gate` with the gate's name; the
    angle type A is the class's own (a number for an MPS, a number or Param for a circuit)."""

    __slots__ = ()

    def gate(self, name: str, targets: Sequence[int], *angles: A) -> None:
        raise NotImplementedError

    def id(self, qubit: int) -> None:
        self.gate("id", [qubit])

    def x(self, qubit: int) -> None:
        self.gate("x", [qubit])

    def y(self, qubit: int) -> None:
        self.gate("y", [qubit])

    def z(self, qubit: int) -> None:
        self.gate("z", [qubit])

    def h(self, qubit: int) -> None:
        self.gate("h", [qubit])

    def s(self, qubit: int) -> None:
        self.gate("s", [qubit])

    def sdg(self, qubit: int) -> None:
        self.gate("sdg", [qubit])

    def t(self, qubit: int) -> None:
        self.gate("t", [qubit])

    def tdg(self, qubit: int) -> None:
        self.gate("tdg", [qubit])

    def sx(self, qubit: int) -> None:
        self.gate("sx", [qubit])

    def sxdg(self, qubit: int) -> None:
        self.gate("sxdg", [qubit])

    def rx(self, qubit: int, angle: A) -> None:
        self.gate("rx", [qubit], angle)

    def ry(self, qubit: int, angle: A) -> None:
        self.gate("ry", [qubit], angle)

    def rz(self, qubit: int, angle: A) -> None:
        self.gate("rz", [qubit], angle)

    def p(self, qubit: int, angle: A) -> None:
        self.gate("p", [qubit], angle)

    def u1(self, qubit: int, angle: A) -> None:
        self.gate("u1", [qubit], angle)

    def u2(self, qubit: int, phi: A, lam: A) -> None:
        self.gate("u2", [qubit], phi, lam)

    def u3(self, qubit: int, theta: A, phi: A, lam: A) -> None:
        self.gate("u3", [qubit], theta, phi, lam)

    def u(self, qubit: int, theta: A, phi: A, lam: A) -> None:
        self.gate("u", [qubit], theta, phi, lam)

    def cx(self, control: int, target: int) -> None:
        self.gate("cx", [control, target])

    def cy(self, control: int, target: int) -> None:
        self.gate("cy", [control, target])

    def cz(self, control: int, target: int) -> None:
        self.gate("cz", [control, target])

    def ch(self, control: int, target: int) -> None:
        self.gate("ch", [control, target])

    def csx(self, control: int, target: int) -> None:
        self.gate("csx", [control, target])

    def swap(self, a: int, b: int) -> None:
        self.gate("swap", [a, b])

    def iswap(self, a: int, b: int) -> None:
        self.gate("iswap", [a, b])

    def crx(self, control: int, target: int, angle: A) -> None:
        self.gate("crx", [control, target], angle)

    def cry(self, control: int, target: int, angle: A) -> None:
        self.gate("cry", [control, target], angle)

    def crz(self, control: int, target: int, angle: A) -> None:
        self.gate("crz", [control, target], angle)

    def cp(self, control: int, target: int, angle: A) -> None:
        self.gate("cp", [control, target], angle)

    def cu1(self, control: int, target: int, angle: A) -> None:
        self.gate("cu1", [control, target], angle)

    def cu3(self, control: int, target: int, theta: A, phi: A, lam: A) -> None:
        self.gate("cu3", [control, target], theta, phi, lam)

    def cu(self, control: int, target: int, theta: A, phi: A, lam: A, gamma: A) -> None:
        self.gate("cu", [control, target], theta, phi, lam, gamma)

    def rxx(self, a: int, b: int, angle: A) -> None:
        self.gate("rxx", [a, b], angle)

    def ryy(self, a: int, b: int, angle: A) -> None:
        self.gate("ryy", [a, b], angle)

    def rzz(self, a: int, b: int, angle: A) -> None:
        self.gate("rzz", [a, b], angle)

