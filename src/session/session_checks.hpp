#pragma once

#include <cstdint>
#include <expected>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>

#include "core/aligned_array.hpp"
#include "session/session_error.hpp"

// The checks every run of the session makes before it runs, whatever it runs on: refused values,
// sizes that cannot be held, short parameter vectors. One place, so every method words them alike.
namespace telm {

// A refused value of `argument`, as a failed result.
[[nodiscard]] inline std::unexpected<SessionError> refuse(std::string argument, std::string message) {
  return std::unexpected(SessionError::refused(std::move(argument), std::move(message)));
}

// A Memory error carrying `refusal` (a size that cannot be held, named), or nothing.
[[nodiscard]] inline SessionStatus check_memory(std::optional<std::string> refusal) {
  if (refusal) return std::unexpected(SessionError::memory(std::move(*refusal)));
  return {};
}

// A result array of `shape`, or a Memory error naming `what` and its size.
template <class T>
[[nodiscard]] SessionResult<AlignedArray<T>> allocate(const char* what, std::initializer_list<std::uint64_t> shape) {
  std::expected<AlignedArray<T>, std::string> array = allocate_aligned<T>(what, shape);
  if (!array) return std::unexpected(SessionError::memory(std::move(array).error()));
  return std::move(*array);
}

// A vector shorter than the circuit reads is refused before any gate runs.
[[nodiscard]] inline SessionStatus check_parameter_count(std::uint64_t given, std::uint64_t n_params) {
  if (given < n_params) {
    return refuse("parameters", std::to_string(given) + " value(s) given, the circuit reads " +
                                    std::to_string(n_params) + " (Param(0) to Param(" + std::to_string(n_params - 1) +
                                    "))");
  }
  return {};
}

}  // namespace telm
