#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "core/error.hpp"
#include "core/target_check.hpp"

namespace telm {

// Why the package refuses a call, and so which Python exception reports it.
struct SessionError {
  enum class Kind : std::uint8_t {
    Argument,  // a value of `argument` (ValueError: "argument '<argument>': <message>")
    Unsupported,  // a circuit the call cannot run, for a reason of its own (ValueError: <message>)
    Memory,    // a size that cannot be held (MemoryError)
    Busy,      // a change while another thread changes the circuit (RuntimeError)
    Library,   // a library error (RuntimeError with the error's message)
  };
  Kind kind = Kind::Library;
  std::string argument;  // Argument only
  std::string message;

  [[nodiscard]] static SessionError refused(std::string argument, std::string message) {
    return {Kind::Argument, std::move(argument), std::move(message)};
  }
  [[nodiscard]] static SessionError unsupported(std::string message) {
    return {Kind::Unsupported, {}, std::move(message)};
  }
  [[nodiscard]] static SessionError memory(std::string message) { return {Kind::Memory, {}, std::move(message)}; }
  [[nodiscard]] static SessionError library(const TelmError& error) { return {Kind::Library, {}, error.message()}; }

  friend bool operator==(const SessionError&, const SessionError&) = default;
};
template <class T>
using SessionResult = std::expected<T, SessionError>;
using SessionStatus = std::expected<void, SessionError>;

// Refuses, as a value of `argument`, targets that do not name distinct qubits of n_qubits.
[[nodiscard]] inline SessionStatus check_distinct_targets(const char* argument, std::span<const std::uint64_t> targets,
                                                          std::uint64_t n_qubits) {
  if (std::optional<std::string> problem = target_problem(targets, n_qubits)) {
    return std::unexpected(SessionError::refused(argument, std::move(*problem)));
  }
  return {};
}

}  // namespace telm
