/*
 * Turns built circuit instructions into short strings so tests can compare whole instruction lists
 * with one EXPECT_EQ. describe_operator recognizes catalogue operator classes through as_any and
 * includes the parameter indices or affine terms the optimizer wrote. describe appends the target
 * list, and describe_all maps a span of instructions in order.
 */
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "circuit/circuit.hpp"
#include "circuit/instruction.hpp"
#include "gates/catalogue_gates.hpp"

namespace telm::testing {

// %.17g prints enough digits that distinct doubles give distinct text: 1 prints as "1" and 0.1 as
// "0.10000000000000001".
inline std::string number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.17g", value);
  return text;
}

// Any axis value other than 0 or 1 prints as Z.
inline std::string axis_name(std::uint8_t axis) { return axis == 0 ? "X" : axis == 1 ? "Y" : "Z"; }

// A short name for an operator's concrete class, with what the optimizer writes into it:
// "H", "CNOT", "Rx(p3)", "Aff(X; 0:2, 1:1)".
inline std::string describe_operator(const Operator& op) {
  // Classes without a branch here print "?", so an unexpected operator shows up as a mismatch
  // rather than an error.
  const AnyOperatorRef any = op.as_any();
  if (any.get<XGate>()) return "X";
  if (any.get<YGate>()) return "Y";
  if (any.get<ZGate>()) return "Z";
  if (any.get<Hadamard>()) return "H";
  if (any.get<Cnot>()) return "CNOT";
  if (any.get<CzGate>()) return "CZ";
  if (any.get<SwapGate>()) return "SWAP";
  if (const auto* g = any.get<RxGate>()) return "Rx(p" + std::to_string(g->param_index()) + ")";
  if (const auto* g = any.get<RyGate>()) return "Ry(p" + std::to_string(g->param_index()) + ")";
  if (const auto* g = any.get<RzGate>()) return "Rz(p" + std::to_string(g->param_index()) + ")";
  if (const auto* g = any.get<RzzGate>()) return "RZZ(p" + std::to_string(g->param_index()) + ")";
  if (const auto* g = any.get<AffineRotationGate>()) {
    std::string text = "Aff(" + axis_name(g->axis()) + ";";
    const char* separator = " ";
    for (const AngleTerm& term : g->terms()) {
      // Each term prints as "index:coefficient"; the first follows "; " and later ones ", ".
      text += separator + std::to_string(term.param_index) + ":" + number(term.coefficient);
      separator = ", ";
    }
    return text + ")";
  }
  return "?";
}

// "CNOT [0, 1]", "Aff(Z; 0:1) [0]", "M(z0) [2]".
inline std::string describe(const CircuitInstruction& instruction) {
  std::string targets = " [";
  for (std::size_t i = 0; i < instruction.targets().size(); ++i) {
    targets += (i == 0 ? "" : ", ") + std::to_string(instruction.targets()[i]);
  }
  targets += "]";
  if (const MeasureExpectation* m = instruction.as_measure()) return "M(" + m->label + ")" + targets;
  // An instruction that is not a measurement is taken to be an apply, and its op is dereferenced.
  return describe_operator(*instruction.as_apply()->op) + targets;
}

inline std::vector<std::string> describe_all(std::span<const CircuitInstruction> instructions) {
  std::vector<std::string> texts;
  for (const CircuitInstruction& instruction : instructions) texts.push_back(describe(instruction));
  return texts;
}

}  // namespace telm::testing
