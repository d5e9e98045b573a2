"""The checks and conversions of the package's arguments, in one place: each refuses what is not
what it claims with TypeError, ValueError or OverflowError naming the argument and the value.

Imports nothing of the package, so every module of it may import this one.
"""

from __future__ import annotations

import numbers
import operator
from collections.abc import Iterable

import numpy as np
import numpy.typing as npt

# The largest values the engine's unsigned and signed 64-bit integers hold.
UINT64_MAX = 2**64 - 1
INT64_MAX = 2**63 - 1

# Array kinds that hold real numbers: signed and unsigned integers, floating point.
_REAL_KINDS = "iuf"


def index(value: object, argument: str, largest: int = UINT64_MAX, expected: str = "an integer") -> int:
    """A non-negative integer (an int or anything with __index__, not a bool) up to `largest`."""
    if type(value) is int and 0 <= value <= largest:  # the common case, without the abstract-class checks
        return value
    if isinstance(value, bool) or not hasattr(type(value), "__index__"):
        raise TypeError(f"argument '{argument}': expected {expected}, got {type(value).__name__}")
    number = operator.index(value)  # type: ignore[arg-type]
    if number < 0:
        raise ValueError(f"argument '{argument}': {number} is negative")
    if number > largest:
        raise OverflowError(f"argument '{argument}': {number} is too large (at most {largest})")
    return number


def count(value: object, argument: str) -> int:
    """A mode or a photon count of GaussianState: a non-negative int of at most 64 bits."""
    return index(value, argument, expected="an int")


def qubits(targets: object, argument: str = "targets") -> list[int]:
    """A sequence of qubit indices as a list of ints."""
    if isinstance(targets, (str, bytes)) or not isinstance(targets, Iterable):
        raise TypeError(f"argument '{argument}': expected a sequence of integers, got {type(targets).__name__}")
    return [index(t, argument) for t in targets]


def threads(value: int | None) -> int | None:
    return None if value is None else index(value, "threads", INT64_MAX)


def fusion(fuse: bool | int) -> int:
    """The engine's fusion width: 0 lets the library pick, 1 applies every gate alone."""
    if isinstance(fuse, bool):
        return 0 if fuse else 1
    return index(fuse, "fuse", INT64_MAX)


def parameters(values: object, ndim: int = 1) -> npt.NDArray[np.float64]:
    """A C-contiguous float64 array of `ndim` dimensions from real numbers: integers and floats,
    in a sequence or an array; None, strings, bytes, booleans, complex numbers, dates, durations,
    records and Python objects are refused."""
    if isinstance(values, np.ndarray) and values.dtype == np.float64 and values.flags.c_contiguous:
        array = values  # the common case, without a conversion
    else:
        if values is None or isinstance(values, (str, bytes)):
            raise TypeError(f"argument 'parameters': expected real numbers, got {type(values).__name__}")
        given = values if isinstance(values, np.ndarray) else np.asarray(values)
        if given.dtype.kind == "c":
            raise TypeError("argument 'parameters': expected real numbers, got complex ones")
        if given.dtype.kind not in _REAL_KINDS:
            raise TypeError(f"argument 'parameters': expected real numbers, got an array of {given.dtype}")
        array = np.ascontiguousarray(given, dtype=np.float64)
    if array.ndim != ndim:
        raise ValueError(f"argument 'parameters': expected a {ndim}-D array, got shape {array.shape}")
    return array


def real(value: object, argument: str) -> float:
    """A real number (int, float or numpy scalar; not a bool, str or bytes) as a float."""
    if type(value) is float:
        return value
    if isinstance(value, (bool, str, bytes)) or not isinstance(value, (numbers.Real, np.floating, np.integer)):
        raise TypeError(f"argument '{argument}': expected a real number, got {type(value).__name__}")
    return float(value)


def complex_number(value: object, argument: str) -> complex:
    if isinstance(value, (bool, str, bytes)) or not isinstance(value, (numbers.Number, np.number)):
        raise TypeError(f"argument '{argument}': expected a complex number, got {type(value).__name__}")
    return complex(value)  # type: ignore[arg-type]


def angle(value: object, argument: str = "angles") -> float:
    """A number an MPS gate takes as an angle."""
    if isinstance(value, bool) or not isinstance(value, numbers.Real):
        raise TypeError(f"argument '{argument}': expected a real number, got {type(value).__name__}")
    return float(value)


def string(value: object, argument: str) -> str:
    if not isinstance(value, str):
        raise TypeError(f"argument '{argument}': expected a str, got {type(value).__name__}")
    return value
