#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <nanobind/nanobind.h>

#include "session/session_error.hpp"
#include "core/result.hpp"

// Where errors cross into Python, through one mapping (raise_error): a refused argument is a
// ValueError naming the argument, a library error a RuntimeError with its message, a size that
// cannot be held a MemoryError. Messages cross with their length, so a NUL inside one (from a
// label or a gate name) does not cut it. Call with the interpreter lock held.
namespace telm::engine {

[[noreturn]] void raise_error(const SessionError& error);

[[noreturn]] void refuse(const char* argument, const std::string& detail);

// The value of a successful result; a failed one raises its error.
template <class T>
T unwrap(SessionResult<T> result) {
  if (!result) raise_error(result.error());
  return std::move(*result);
}
void unwrap(SessionStatus status);

// The value of a successful result; a failed one raises RuntimeError with the error's message.
template <class T>
T unwrap(Result<T> result) {
  if (!result) raise_error(SessionError{SessionError::Kind::Library, {}, result.error().message()});
  return std::move(*result);
}
void unwrap(Status status);

// Refuses, naming `argument`, a target outside 0 .. n_qubits - 1 or one given twice.
void check_targets(const char* argument, const std::vector<std::uint64_t>& targets, std::uint64_t n_qubits);

// Raises MemoryError, naming the size, when 2**n_qubits amplitudes of `doubles_per_amplitude`
// doubles each cannot be held in memory.
void check_state_fits(std::uint64_t n_qubits, std::uint64_t doubles_per_amplitude);

}  // namespace telm::engine
