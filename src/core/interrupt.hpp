#pragma once

namespace telm {

// Lets the caller of a long computation stop it part-way. Plain data, so the library knows
// nothing of who answers: the computation calls `check` between units of at most a few
// milliseconds of work and stops, returning errors::Interrupted, once it returns true.
struct InterruptCheck {
  bool (*check)(void* context) = nullptr;  // nullptr: never interrupted
  void* context = nullptr;

  [[nodiscard]] bool stop_requested() const { return check != nullptr && check(context); }
};

}  // namespace telm
