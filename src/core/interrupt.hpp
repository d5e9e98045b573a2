#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>

namespace telm {

// Lets the caller of a long computation stop it part-way: the one stop mechanism of the library,
// asked by the kernels' pacing, the runs of both Python modules and the thread pool's jobs. The
// computation calls check() between units of at most a few milliseconds of work and stops
// (returning errors::Interrupted, or skipping the tasks it has not started) once it says true.
// check() calls `poll` on the thread that made the Cancellation, at most once every
// `poll_every_ns` (0: every time); other threads only read the flag. A true answer of `poll`, or
// `stop` set from anywhere, is a stop for every thread. Work already done stays done; the caller
// decides what a stop means. The library knows nothing of who answers `poll`.
struct Cancellation {
  std::atomic<bool> stop{false};
  std::thread::id poller = std::this_thread::get_id();
  std::function<bool()> poll;  // empty: stopped only through `stop`
  std::uint64_t poll_every_ns = 5'000'000;
  std::uint64_t next_poll_ns = 0;

  [[nodiscard]] bool requested() const { return stop.load(std::memory_order_relaxed); }
  // On the poller's thread, calls `poll` when it is due; true once a stop has been requested.
  // Defined out of line: the kernels compiled for each instruction set call this one copy.
  bool check();
};

}  // namespace telm
