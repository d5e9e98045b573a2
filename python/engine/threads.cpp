/*
 * Picks how many threads a call runs on: an explicit argument, else a process-wide default set
 * from Python, else the core count. It also builds the Ctrl-C polling cancellation. bind_threads
 * records the main thread's identifier, and each SignalCancellation constructor compares the
 * calling thread against that identifier. A thread that does not match gets no poll.
 */
#include <atomic>
#include <string>

#include <nanobind/stl/optional.h>

#include "errors.hpp"
#include "run_control.hpp"

namespace nb = nanobind;

namespace telm::engine {
namespace {

// 0 means no default was set, so resolve_threads falls back to available_cores();
// set_num_threads(None) stores 0 to go back to that.
std::atomic<unsigned> default_threads{0};
unsigned long main_thread_ident = 0;

unsigned checked(std::int64_t threads) {
  if (threads < 1 || threads > kMaxThreads) {
    refuse("threads", std::to_string(threads) + " is not between 1 and " + std::to_string(kMaxThreads));
  }
  return static_cast<unsigned>(threads);
}

}  // namespace

unsigned resolve_threads(std::optional<std::int64_t> threads) {
  if (threads) return checked(*threads);
  const unsigned current = default_threads.load();
  return current != 0 ? current : available_cores();
}

SignalCancellation::SignalCancellation() {
  if (PyThread_get_thread_ident() != main_thread_ident) return;  // only the main thread runs handlers
  cancel_.poll = [] {
    nb::gil_scoped_acquire locked;
    return PyErr_CheckSignals() != 0;
  };
}

void SignalCancellation::raise_if_stopped() {
  if (!cancel_.requested()) return;
  // A KeyboardInterrupt or other exception raised by a signal handler is still pending here and is
  // rethrown as is; any other stop becomes a RuntimeError.
  if (PyErr_Occurred() != nullptr) throw nb::python_error();
  throw nb::builtin_exception(nb::exception_type::runtime_error, "the call was cancelled");
}

void bind_threads(nb::module_& m) {
  main_thread_ident = nb::cast<unsigned long>(nb::module_::import_("threading").attr("main_thread")().attr("ident"));
  m.def("set_num_threads", [](std::optional<std::int64_t> threads) {
    default_threads.store(threads ? checked(*threads) : 0);
  }, nb::arg("threads").none());
  m.def("get_num_threads", [] { return resolve_threads(std::nullopt); });
  m.def("available_cores", &available_cores);
}

}  // namespace telm::engine
