#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "circuit/program.hpp"
#include "core/interrupt.hpp"
#include "core/result.hpp"
#include "mps/chain.hpp"

// A lowered program run on a chain of qubits instead of a state vector: the same program, the
// same results while no bond reaches the chain's chi_max.
namespace telm {

// NotImplemented, naming the first step the chain cannot run and why, for a program that is
// not all steps on one or two qubits and Pauli-sum measurements: a catalogue gate on three
// qubits, an operator or unitary on more than two, a measurement of another observable, or a
// kind of step this runner does not know. Its detail is the message users read.
[[nodiscard]] Status check_runs_on_mps(const Program& program);

// Applies the program's steps in order to `mps` (from whatever state it holds; its sites are the
// program's qubits, site 0 the most significant) for `parameters`, and returns the
// measurements' values in program order: each Pauli sum as the sum of coefficient times the
// expectation value of its string on the normalised chain. The program is checked first, as
// check_runs_on_mps does, and so is the parameter vector (the first step that reads beyond it
// gives ParameterIndexOutOfRange), a Failure step gives its failure: all before any step is
// applied. `cancel` is asked before every step; a stop ends the run with errors::Interrupted.
[[nodiscard]] Result<std::vector<double>> run_on_mps(const Program& program, Mps& mps,
                                                     std::span<const double> parameters,
                                                     Cancellation* cancel = nullptr);

}  // namespace telm
