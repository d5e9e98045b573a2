#pragma once

#include <cstdint>

#include "core/interrupt.hpp"

namespace telm {

// Counts the amplitudes a kernel has updated and asks the cancellation after every kCheckEvery
// of them, a few milliseconds of memory traffic. Everything here is always inlined and calls the
// out-of-line Cancellation::check, so each kernel variant (compiled for its own instruction set)
// carries its own copy and never calls into inline code compiled for another.
class Pacer {
 public:
  static constexpr std::uint64_t kCheckEvery = std::uint64_t{1} << 18;

  [[gnu::always_inline]] explicit Pacer(Cancellation* cancel) : cancel_(cancel) {}
  // After `amplitudes` more were updated: true when the kernel must stop.
  [[gnu::always_inline]] bool stop_after(std::uint64_t amplitudes) {
    done_ += amplitudes;
    if (done_ < kCheckEvery) return false;
    done_ = 0;
    return cancel_ != nullptr && cancel_->check();
  }

 private:
  Cancellation* cancel_;
  std::uint64_t done_ = 0;
};

// Runs body(from, to) over [begin, end) in chunks of whole multiples of `block` indices that
// touch about kCheckEvery amplitudes (`per_index` per index), reporting them after each chunk.
// The split only moves loop bounds: every amplitude gets the same arithmetic as in one loop.
template <class Body>
[[gnu::always_inline]] inline bool in_chunks(std::uint64_t begin, std::uint64_t end, std::uint64_t block,
                                             std::uint64_t per_index, Pacer& pacer, Body body) {
  const std::uint64_t whole_blocks = Pacer::kCheckEvery / per_index / block * block;
  const std::uint64_t chunk = whole_blocks > block ? whole_blocks : block;
  for (std::uint64_t from = begin; from < end; from += chunk) {
    const std::uint64_t to = end - from < chunk ? end : from + chunk;
    body(from, to);
    if (pacer.stop_after((to - from) * per_index)) return false;
  }
  return true;
}

}  // namespace telm
