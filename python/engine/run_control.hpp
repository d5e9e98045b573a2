#pragma once

#include <cstdint>
#include <optional>

#include <nanobind/nanobind.h>

#include "core/thread_pool.hpp"

// How a long call of the engine runs: on how many threads, and how Ctrl-C reaches it while the
// interpreter lock is released.
namespace telm::engine {

// The most threads a call may ask for.
constexpr std::int64_t kMaxThreads = 1024;

// `threads` checked (1 to kMaxThreads; ValueError otherwise), or the process default when absent.
unsigned resolve_threads(std::optional<std::int64_t> threads);

// A Cancellation whose poll, on the main thread, takes the interpreter lock for a moment every
// 5 ms and runs the signal handlers: a KeyboardInterrupt they raise stops the call.
class SignalCancellation {
 public:
  SignalCancellation();
  Cancellation* get() { return &cancel_; }
  // With the interpreter lock held again: raises the handler's exception if one stopped the call.
  void raise_if_stopped();

 private:
  Cancellation cancel_;
};

}  // namespace telm::engine
