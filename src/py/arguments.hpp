#pragma once

#include "py/parameters.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace telm::py {

// One converted argument; which alternative it holds follows from its parameter's kind.
using ArgValue = std::variant<std::monostate, std::uint64_t, double, std::string, std::optional<std::uint64_t>,
                              std::vector<std::uint64_t>, std::vector<double>, PyObject*>;

// The arguments of one call as the interpreter passes them to a vectorcall entry: positional
// values, then keyword values whose names are in `keyword_names`.
struct CallArgs {
  std::span<PyObject* const> positional;
  std::span<PyObject* const> keyword_names;
  std::span<PyObject* const> keyword_values;
};

// Step (a): matches arguments to parameters by position and name. Fills slots[i] (one per
// parameter) with a borrowed value, or nullptr for a parameter left out. Raises TypeError on failure.
[[nodiscard]] bool bind_arguments(const std::string& callable, std::span<const Param> params, const CallArgs& call,
                                  std::span<PyObject*> slots);

// Step (d): converts the bound values in signature order into `out` (one per parameter); a
// parameter left out takes its default. The first failure is raised.
[[nodiscard]] bool convert_arguments(std::span<const Param> params, std::span<PyObject* const> slots,
                                     std::span<ArgValue> out);

// The parameter list of a text signature: "gate, targets, param_index=None".
[[nodiscard]] std::string signature_parameters(std::span<const Param> params);

// Single-value converters, also used where a Python value must be read outside binding.
[[nodiscard]] std::optional<std::uint64_t> to_uint(PyObject* value);
[[nodiscard]] std::optional<double> to_double(PyObject* value);

}  // namespace telm::py
