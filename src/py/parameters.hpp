#pragma once

// The vocabulary of a parameter table: each parameter's name, kind and default, the C++ type a
// handler receives for each kind, and the rules a table must follow, checked when it is declared.

#include "py/py_ref.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace telm::py {

// How a parameter's Python value is converted.
enum class ArgKind {
  UInt,         // an int or any object with __index__, fitting an unsigned 64-bit integer
  Float,        // anything the interpreter converts to a double
  Text,         // an instance of str
  OptionalUInt, // None (or left out) for "absent", otherwise as UInt
  UIntSequence, // a sequence (not str) whose elements convert as UInt
  FloatSequence,// a sequence (not str) whose elements convert as Float
  Instance,     // an instance of one module class, handed over as a borrowed PyObject*
};

// The type a handler receives for a parameter of kind K (by value or const reference).
template <ArgKind K> struct KindValue;
template <> struct KindValue<ArgKind::UInt> { using type = std::uint64_t; };
template <> struct KindValue<ArgKind::Float> { using type = double; };
template <> struct KindValue<ArgKind::Text> { using type = std::string; };
template <> struct KindValue<ArgKind::OptionalUInt> { using type = std::optional<std::uint64_t>; };
template <> struct KindValue<ArgKind::UIntSequence> { using type = std::vector<std::uint64_t>; };
template <> struct KindValue<ArgKind::FloatSequence> { using type = std::vector<double>; };
template <> struct KindValue<ArgKind::Instance> { using type = PyObject*; };
template <ArgKind K>
using ValueOf = typename KindValue<K>::type;

// Python's None as a default value.
struct NoneDefault {};
inline constexpr NoneDefault kNone{};

// A parameter's default: monostate for a required parameter, else the value taken when it is
// left out; the text signature shows it as Python would ("None", "64", "1e-10").
using Default = std::variant<std::monostate, NoneDefault, std::uint64_t, double>;

using TypeGetter = PyTypeObject* (*)();

struct Param {
  const char* name;
  ArgKind kind;
  Default default_value{};
  // For ArgKind::Instance. An optional rather than a null pointer: whether the address of a
  // function defined elsewhere is null is not a constant expression in every build (the
  // sanitizers'), so the table rules below could not test it.
  std::optional<TypeGetter> instance_type{};

  [[nodiscard]] constexpr bool required() const { return std::holds_alternative<std::monostate>(default_value); }
};

// The table of a callable without parameters.
inline constexpr std::span<const Param> kNoParams{};

// --- rules of a parameter table, asserted where a callable is declared ---

// A default has the kind's own type: an integer for UInt, a double for Float, None or an
// integer for OptionalUInt; the other kinds have none.
constexpr bool defaults_suit_kinds(std::span<const Param> params) {
  for (const Param& p : params) {
    const bool suits =
        p.required() ||
        (p.kind == ArgKind::UInt && std::holds_alternative<std::uint64_t>(p.default_value)) ||
        (p.kind == ArgKind::Float && std::holds_alternative<double>(p.default_value)) ||
        (p.kind == ArgKind::OptionalUInt && (std::holds_alternative<NoneDefault>(p.default_value) ||
                                             std::holds_alternative<std::uint64_t>(p.default_value)));
    if (!suits) return false;
  }
  return true;
}

// As in a Python signature, no required parameter follows one with a default.
constexpr bool required_come_first(std::span<const Param> params) {
  for (std::size_t i = 1; i < params.size(); ++i) {
    if (params[i].required() && !params[i - 1].required()) return false;
  }
  return true;
}

constexpr bool names_are_distinct(std::span<const Param> params) {
  for (std::size_t i = 0; i < params.size(); ++i) {
    for (std::size_t j = 0; j < i; ++j) {
      if (std::string_view(params[i].name) == params[j].name) return false;
    }
  }
  return true;
}

// An Instance parameter names its class; no other parameter does.
constexpr bool instance_types_given(std::span<const Param> params) {
  for (const Param& p : params) {
    if ((p.kind == ArgKind::Instance) != p.instance_type.has_value()) return false;
  }
  return true;
}

}  // namespace telm::py
