#pragma once

#include <cstdint>
#include <string>

#include "mps/chain.hpp"

// The chain every MPS of the package starts from, for the classes that run on one.
namespace telm::engine {

// |0...0> on n_qubits qubits truncated to chi_max values above `cutoff` per bond, decomposed by
// `svd` ("exact" or "randomized"): ValueError naming the argument for a value telm.MPS refuses.
Mps zero_chain(std::uint64_t n_qubits, std::uint64_t chi_max, double cutoff, const std::string& svd);

}  // namespace telm::engine
