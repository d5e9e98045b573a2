#include "py/arguments.hpp"

#include "py/errors.hpp"
#include "core/memory_limit.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

namespace telm::py {
namespace {

std::string quoted(const char* name) { return std::string("'") + name + "'"; }

bool keyword_is(PyObject* keyword, const char* name) {
  return PyUnicode_Check(keyword) && PyUnicode_CompareWithASCIIString(keyword, name) == 0;
}

bool raise_type_error(const std::string& message) {
  raise(PyExc_TypeError, message);
  return false;
}

// "{} missing {} required positional argument(s): 'a', 'b' and 'c'"
bool raise_missing(const std::string& callable, const std::vector<const char*>& missing) {
  std::string names;
  for (std::size_t i = 0; i < missing.size(); ++i) {
    if (i > 0) names += (i + 1 == missing.size()) ? " and " : ", ";
    names += quoted(missing[i]);
  }
  return raise_type_error(callable + " missing " + std::to_string(missing.size()) + " required positional " +
                          (missing.size() == 1 ? "argument" : "arguments") + ": " + names);
}

bool raise_too_many(const std::string& callable, std::span<const Param> params, std::size_t given) {
  std::size_t required = 0;
  for (const Param& p : params) required += p.required();
  std::string takes = required == params.size()
                          ? std::to_string(params.size())
                          : "from " + std::to_string(required) + " to " + std::to_string(params.size());
  return raise_type_error(callable + " takes " + takes + " positional arguments but " + std::to_string(given) +
                          (given == 1 ? " was" : " were") + " given");
}

// Refuses str, non-sequences and sequences whose own length says that `element_bytes` each
// could not be held; returns an iterator over the elements and a size hint.
PyRef sequence_iterator(PyObject* value, std::size_t element_bytes, std::size_t& size_hint) {
  if (PyUnicode_Check(value)) {
    raise(PyExc_TypeError, "a str is not accepted as a sequence; pass a list or tuple");
    return {};
  }
  if (!PySequence_Check(value)) {
    raise(PyExc_TypeError, std::string("'") + Py_TYPE(value)->tp_name + "' object cannot be converted to 'Sequence'");
    return {};
  }
  Py_ssize_t length = PySequence_Size(value);
  bool too_long = false;
  if (length < 0) {
    too_long = PyErr_ExceptionMatches(PyExc_OverflowError);  // range(10**20): not even countable
    // Only a missing length (TypeError) means "no hint"; whatever else `__len__` raised
    // (KeyboardInterrupt, MemoryError, its own errors) is the caller's to see.
    if (!too_long && !PyErr_ExceptionMatches(PyExc_TypeError)) return {};
    PyErr_Clear();
    length = 0;
  }
  if (too_long || !fits_in_memory(static_cast<std::uint64_t>(length), element_bytes)) {
    raise(PyExc_MemoryError, "sequence too long to be held in memory");
    return {};
  }
  // A hint only: a huge claimed length must not allocate before the elements are read.
  size_hint = std::min<std::size_t>(static_cast<std::size_t>(length), std::size_t{1} << 16);
  return PyRef::steal(PyObject_GetIter(value));
}

template <class T, class Convert>
std::optional<std::vector<T>> to_sequence(PyObject* value, Convert convert) {
  std::size_t size_hint = 0;
  PyRef iterator = sequence_iterator(value, sizeof(T), size_hint);
  if (!iterator) return std::nullopt;
  std::vector<T> out;
  out.reserve(size_hint);
  while (PyRef item = PyRef::steal(PyIter_Next(iterator.get()))) {
    std::optional<T> element = convert(item.get());
    if (!element) return std::nullopt;
    // Grow by doubling, but never to a size that physical memory could not hold: an iterable
    // that yields more than its length promised is refused rather than exhausting memory.
    if (out.size() == out.capacity()) {
      const std::size_t grown = std::max<std::size_t>(16, 2 * out.capacity());
      if (!fits_in_memory(grown + out.capacity(), sizeof(T))) {  // both buffers live while moving
        raise(PyExc_MemoryError, "sequence too long to be held in memory");
        return std::nullopt;
      }
      out.reserve(grown);
    }
    out.push_back(*element);
  }
  if (PyErr_Occurred()) return std::nullopt;
  return out;
}

std::optional<std::vector<std::uint64_t>> to_uint_sequence(PyObject* value) {
  return to_sequence<std::uint64_t>(value, to_uint);
}
std::optional<std::vector<double>> to_double_sequence(PyObject* value) {
  return to_sequence<double>(value, to_double);
}

// The value of a parameter left out; its default suits its kind (checked where it is declared).
ArgValue default_of(const Param& param) {
  const auto* integer = std::get_if<std::uint64_t>(&param.default_value);
  if (param.kind == ArgKind::OptionalUInt) {
    return integer != nullptr ? std::optional(*integer) : std::optional<std::uint64_t>();
  }
  if (integer != nullptr) return *integer;
  return std::get<double>(param.default_value);
}

// Converts one argument; false with a Python error set on failure.
bool convert_one(const Param& param, PyObject* value, ArgValue& out) {
  switch (param.kind) {
    case ArgKind::UInt:
      if (auto v = to_uint(value)) {
        out = *v;
        return true;
      }
      return false;
    case ArgKind::Float:
      if (auto v = to_double(value)) {
        out = *v;
        return true;
      }
      return false;
    case ArgKind::Text: {
      if (!PyUnicode_Check(value)) {
        raise(PyExc_TypeError, std::string("'") + Py_TYPE(value)->tp_name + "' object cannot be converted to 'str'");
        return false;
      }
      Py_ssize_t size = 0;
      const char* utf8 = PyUnicode_AsUTF8AndSize(value, &size);
      if (utf8 == nullptr) return false;
      out = std::string(utf8, static_cast<std::size_t>(size));
      return true;
    }
    case ArgKind::OptionalUInt:
      if (value == Py_None) {
        out = std::optional<std::uint64_t>();
        return true;
      } else if (auto v = to_uint(value)) {
        out = std::optional<std::uint64_t>(*v);
        return true;
      }
      return false;
    case ArgKind::UIntSequence:
      if (auto v = to_uint_sequence(value)) {
        out = std::move(*v);
        return true;
      }
      return false;
    case ArgKind::FloatSequence:
      if (auto v = to_double_sequence(value)) {
        out = std::move(*v);
        return true;
      }
      return false;
    case ArgKind::Instance: {
      PyTypeObject* type = (*param.instance_type)();
      if (type == nullptr) return false;
      if (!PyObject_TypeCheck(value, type)) {
        raise(PyExc_TypeError, std::string("'") + Py_TYPE(value)->tp_name + "' object cannot be converted to '" +
                                   type->tp_name + "'");
        return false;
      }
      out = value;
      return true;
    }
  }
  return false;
}

// A default as Python shows it: None, an int, or the shortest text of a double that reads
// back as the same value, with ".0" when that text would read as an int.
std::string default_text(const Default& value) {
  if (std::holds_alternative<NoneDefault>(value)) return "None";
  if (const auto* integer = std::get_if<std::uint64_t>(&value)) return std::to_string(*integer);
  std::array<char, 32> buffer{};
  const double real = std::get<double>(value);
  char* end = std::to_chars(buffer.data(), buffer.data() + buffer.size(), real).ptr;
  std::string text(buffer.data(), end);
  if (std::isfinite(real) && text.find_first_of(".e") == std::string::npos) text += ".0";
  return text;
}

// A TypeError from a conversion becomes "argument '{name}': {message}" caused by the original.
void wrap_conversion_error(const char* name) {
  if (!PyErr_ExceptionMatches(PyExc_TypeError)) return;
  PyRef original = take_raised_exception();
  PyRef text = PyRef::steal(PyObject_Str(original.get()));
  if (!text) return;
  PyRef message = PyRef::steal(PyUnicode_FromFormat("argument '%s': %U", name, text.get()));
  if (!message) return;
  PyRef wrapped = PyRef::steal(PyObject_CallOneArg(PyExc_TypeError, message.get()));
  if (!wrapped) return;
  PyException_SetCause(wrapped.get(), original.release());  // steals; also suppresses the context
  PyErr_SetObject(PyExc_TypeError, wrapped.get());
}

}  // namespace

std::optional<std::uint64_t> to_uint(PyObject* value) {
  PyRef index = PyRef::steal(PyNumber_Index(value));
  if (!index) return std::nullopt;
  unsigned long long v = PyLong_AsUnsignedLongLong(index.get());
  if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) return std::nullopt;
  return static_cast<std::uint64_t>(v);
}

std::optional<double> to_double(PyObject* value) {
  double v = PyFloat_AsDouble(value);
  if (v == -1.0 && PyErr_Occurred()) return std::nullopt;
  return v;
}

bool bind_arguments(const std::string& callable, std::span<const Param> params, const CallArgs& call,
                    std::span<PyObject*> slots) {
  std::fill(slots.begin(), slots.end(), nullptr);
  const std::size_t n_params = params.size();
  const std::size_t n_positional = call.positional.size();
  for (std::size_t i = 0; i < n_positional && i < n_params; ++i) slots[i] = call.positional[i];

  // Keyword problems first, then too many positional, then missing: the interpreter's own order.
  for (std::size_t k = 0; k < call.keyword_names.size(); ++k) {
    PyObject* keyword = call.keyword_names[k];
    std::size_t i = 0;
    while (i < n_params && !keyword_is(keyword, params[i].name)) ++i;
    if (i == n_params) {
      PyRef text = PyRef::steal(PyObject_Str(keyword));
      Py_ssize_t size = 0;
      const char* utf8 = text ? PyUnicode_AsUTF8AndSize(text.get(), &size) : nullptr;
      if (utf8 == nullptr) return false;
      return raise_type_error(callable + " got an unexpected keyword argument '" +
                              std::string(utf8, static_cast<std::size_t>(size)) + "'");
    }
    if (slots[i] != nullptr) {
      return raise_type_error(callable + " got multiple values for argument '" + params[i].name + "'");
    }
    slots[i] = call.keyword_values[k];
  }
  if (n_positional > n_params) return raise_too_many(callable, params, n_positional);

  std::vector<const char*> missing;
  for (std::size_t i = 0; i < n_params; ++i) {
    if (slots[i] == nullptr && params[i].required()) missing.push_back(params[i].name);
  }
  if (!missing.empty()) return raise_missing(callable, missing);
  return true;
}

bool convert_arguments(std::span<const Param> params, std::span<PyObject* const> slots, std::span<ArgValue> out) {
  for (std::size_t i = 0; i < params.size(); ++i) {
    if (slots[i] == nullptr) {
      out[i] = default_of(params[i]);
    } else if (!convert_one(params[i], slots[i], out[i])) {
      wrap_conversion_error(params[i].name);
      return false;
    }
  }
  return true;
}

std::string signature_parameters(std::span<const Param> params) {
  std::string out;
  for (const Param& p : params) {
    if (!out.empty()) out += ", ";
    out += p.name;
    if (!p.required()) out += "=" + default_text(p.default_value);
  }
  return out;
}

}  // namespace telm::py
