"""telm: fast, exact quantum simulation.

`Circuit` builds a circuit of named gates on qubits (qubit 0 is the most significant bit of an
amplitude's index), with angles that are numbers, `Param` references to a parameter vector, or
affine sums of them, and returns numpy arrays of its state, probabilities and samples. Noise
channels and read-out errors (added one by one or by a `NoiseModel`) run on a density matrix or by
sampled trajectories. `MPS` simulates long chains of qubits as a matrix product state. `GaussianState` models Gaussian optics
on n modes (hbar = 2, quadratures interleaved): squeezers, phases, beam splitters,
interferometers, loss, photon statistics and Fock probabilities.
"""

from telm.circuit import Circuit, available_gates, get_num_threads, set_num_threads
from telm.gaussian import GaussianState
from telm.mps import MPS
from telm.noise import NoiseModel
from telm.param import Angle, Param, ParamExpr
from telm.qasm import QasmError

__all__ = [
    "Angle",
    "Circuit",
    "GaussianState",
    "MPS",
    "NoiseModel",
    "Param",
    "ParamExpr",
    "QasmError",
    "available_gates",
    "get_num_threads",
    "set_num_threads",
]
