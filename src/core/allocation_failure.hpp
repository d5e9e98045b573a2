#pragma once

#include <cstdint>
#include <new>

namespace telm {

// A failed allocation that knows its size, so that the message a user sees can name it. It is a
// std::bad_alloc in every other respect, down to its what(): callers that only know bad_alloc
// report it as before.
class AllocationFailure : public std::bad_alloc {
 public:
  explicit AllocationFailure(std::uint64_t bytes) noexcept : bytes_(bytes) {}
  [[nodiscard]] std::uint64_t bytes() const noexcept { return bytes_; }
  [[nodiscard]] const char* what() const noexcept override { return std::bad_alloc::what(); }

 private:
  std::uint64_t bytes_;
};

}  // namespace telm
