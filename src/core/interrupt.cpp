#include "core/interrupt.hpp"

#include <chrono>

namespace telm {
namespace {

std::uint64_t now_ns() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

}  // namespace

bool Cancellation::check() {
  if (requested()) return true;
  // Other threads (rows of a batch run inside tasks) only read the flag.
  if (!poll || std::this_thread::get_id() != poller) return false;
  if (poll_every_ns != 0) {
    const std::uint64_t now = now_ns();
    if (now < next_poll_ns) return false;
    next_poll_ns = now + poll_every_ns;
  }
  if (poll()) stop.store(true, std::memory_order_relaxed);
  return requested();
}

}  // namespace telm
