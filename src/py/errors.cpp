/*
 * Translates failures into Python's error indicator and returns nullptr, so handlers can return
 * the result directly. It covers library errors, C++ exceptions, recorded invariant violations,
 * and taking a pending exception.
 */
#include "py/errors.hpp"

#include <exception>
#include <new>
#include <stdexcept>
#include <string>

#include "core/invariant.hpp"

namespace telm::py {

PyObject* none_or_error(const Status& status) {
  if (!status) return map_err(status.error());
  Py_RETURN_NONE;
}

PyObject* raise(PyObject* type, const char* message) {
  PyErr_SetString(type, message);
  return nullptr;
}

PyObject* raise(PyObject* type, const std::string& message) {
  // From the full length: messages quote the caller's text, which may hold NUL characters.
  PyRef text = PyRef::steal(
      PyUnicode_DecodeUTF8(message.data(), static_cast<Py_ssize_t>(message.size()), "replace"));
  if (text) PyErr_SetObject(type, text.get());
  return nullptr;
}

PyRef take_raised_exception() {
#if PY_VERSION_HEX >= 0x030C0000
  return PyRef::steal(PyErr_GetRaisedException());
#else
  PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
  PyErr_Fetch(&type, &value, &traceback);
  // Normalising makes value an exception instance, so the type reference can be dropped and the
  // traceback attached to the instance.
  PyErr_NormalizeException(&type, &value, &traceback);
  PyRef raised = PyRef::steal(value);
  Py_XDECREF(type);
  if (traceback != nullptr) {
    PyException_SetTraceback(raised.get(), traceback);
    Py_DECREF(traceback);
  }
  return raised;
#endif
}

PyObject* map_err(const TelmError& error) { return raise(PyExc_RuntimeError, error.message()); }

PyObject* raise_from_current_exception() {
  try {
    // Rethrowing the exception being handled lets the clauses below sort it by type.
    throw;
  } catch (const std::bad_alloc& e) {
    return raise(PyExc_MemoryError, std::string("out of memory: ") + e.what());
  } catch (const std::length_error& e) {
    return raise(PyExc_MemoryError, std::string("out of memory: ") + e.what());
  } catch (const std::exception& e) {
    return raise(PyExc_RuntimeError, std::string("internal error: ") + e.what());
  } catch (...) {
    return raise(PyExc_RuntimeError, "internal error: unknown C++ exception");
  }
}

PyObject* check_invariants(PyObject* result) {
  std::optional<std::string> violation = take_invariant_violation();
  if (!violation) return result;
  // The handler's result and any error it set are discarded, so the invariant's RuntimeError is
  // the only one raised.
  Py_XDECREF(result);
  PyErr_Clear();
  return raise(PyExc_RuntimeError, "internal error: " + *violation);
}

}  // namespace telm::py
