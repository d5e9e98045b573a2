/*
 * Turns SessionErrors into Python exceptions through raise_error, and builds SessionErrors for
 * argument refusals, failed library statuses, bad targets and oversized states. Every path ends in
 * a thrown nanobind::python_error.
 */
#include "errors.hpp"

#include "session/session.hpp"
#include "core/target_check.hpp"

namespace telm::engine {

// The default is RuntimeError with the message alone. For Argument, a message "x" about argument
// "targets" becomes the ValueError "argument 'targets': x". Busy and Library keep RuntimeError.
void raise_error(const SessionError& error) {
  PyObject* type = PyExc_RuntimeError;
  std::string text = error.message;
  switch (error.kind) {
    case SessionError::Kind::Argument:
      type = PyExc_ValueError;
      text = "argument '" + error.argument + "': " + error.message;
      break;
    case SessionError::Kind::Unsupported: type = PyExc_ValueError; break;
    case SessionError::Kind::Memory: type = PyExc_MemoryError; break;
    case SessionError::Kind::Busy:
    case SessionError::Kind::Library: break;
  }
  // "replace": a message is UTF-8 from the library or from Python's own strings; should a byte
  // ever not decode, the exception is still raised, with U+FFFD in its place.
  PyObject* message = PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace");
  // If decoding itself fails, Python has already set that failure as the current error, and the
  // python_error thrown below carries it.
  if (message != nullptr) {
    PyErr_SetObject(type, message);
    Py_DECREF(message);
  }
  // Thrown on every path, which keeps the [[noreturn]] promise.
  throw nanobind::python_error();
}

void refuse(const char* argument, const std::string& detail) {
  raise_error(SessionError{SessionError::Kind::Argument, argument, detail});
}

void unwrap(SessionStatus status) {
  if (!status) raise_error(status.error());
}

// A library Status carries no argument name, so it becomes a Library error and, through
// raise_error, a RuntimeError.
void unwrap(Status status) {
  if (!status) raise_error(SessionError{SessionError::Kind::Library, {}, status.error().message()});
}

void check_targets(const char* argument, const std::vector<std::uint64_t>& targets, std::uint64_t n_qubits) {
  // Only a problem text from target_problem triggers a refusal; an empty optional passes silently.
  if (std::optional<std::string> problem = target_problem(targets, n_qubits)) refuse(argument, *problem);
}

void check_state_fits(std::uint64_t n_qubits, std::uint64_t doubles_per_amplitude) {
  // The refusal text from state_memory_refusal becomes a MemoryError message.
  if (std::optional<std::string> refusal = state_memory_refusal(n_qubits, doubles_per_amplitude)) {
    raise_error(SessionError{SessionError::Kind::Memory, {}, *refusal});
  }
}

}  // namespace telm::engine
