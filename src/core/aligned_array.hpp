#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

namespace telm {

// A result array the caller takes over (a binding hands it to numpy without a copy): the items
// of `shape`, row-major, in 64-byte aligned memory from std::aligned_alloc, freed with std::free.
// An empty shape still holds one item, so that `data` is never null.
template <class T>
struct AlignedArray {
  struct Free {
    void operator()(T* p) const noexcept { std::free(p); }
  };
  std::unique_ptr<T[], Free> data;
  std::vector<std::uint64_t> shape;

  [[nodiscard]] T* get() const { return data.get(); }
};

}  // namespace telm
