#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include <nanobind/ndarray.h>

#include "core/aligned_array.hpp"

namespace telm::engine {

// The one way the engine hands memory to numpy: the array takes the library's result over
// without a copy, and its capsule frees the memory with the array.
// (Huge pages were tried: their compaction on first touch cost more than the faults they save.)
template <class T, std::size_t Dims>
nanobind::ndarray<nanobind::numpy, T, nanobind::ndim<Dims>> to_numpy(AlignedArray<T> array) {
  const std::vector<std::size_t> shape(array.shape.begin(), array.shape.end());
  nanobind::capsule owner(array.get(), [](void* p) noexcept { typename AlignedArray<T>::Free{}(static_cast<T*>(p)); });
  return {array.data.release(), shape.size(), shape.data(), owner};
}

}  // namespace telm::engine
