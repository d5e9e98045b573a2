#pragma once

#include <complex>
#include <cstddef>
#include <functional>
#include <optional>
#include <span>

namespace telm {

// The loop hafnian of a symmetric complex matrix of even size 2m (row-major): the sum over all ways
// of splitting the indices into pairs {i, j} (weight a[i][j]) and singletons {i} (weight loops[i]) of the
// product of the weights. With `loops` empty it is the hafnian (pairs only); the diagonal of `a` is
// never read.
//
// Algorithm: Bjorklund's recursion over the index pairs (Bjorklund, "Counting perfect matchings as fast as
// Ryser", SODA 2012; the loops carried as paths that end at a loop), an inclusion-exclusion over the 2^m
// subsets of the m pairs whose branches share their polynomial arithmetic (truncated at degree m).
// Time O(m^4 2^m) in the worst case and about m^2 2^m in practice for size 2m (a 32 x 32 matrix takes
// about a second on one core), memory O(m^4). Everything in double precision (complex), no
// approximation; the terms are sums of products of the entries, without divisions or eigenvalues, so
// the result stays within about 1e-14 of the exact value relative to it for the matrices of Gaussian
// states (checked against independent hafnian algorithms in the peer benchmark).
//
// `interrupted` is asked every 512 subsets (under about 10 ms even for a 44 x 44 matrix, so a
// stop is seen within the 50 ms a Ctrl-C may take); when it answers true the sum stops and nothing
// is returned.
[[nodiscard]] std::optional<std::complex<double>> loop_hafnian(std::span<const std::complex<double>> a,
                                                                std::span<const std::complex<double>> loops,
                                                                std::size_t size,
                                                                const std::function<bool()>& interrupted);

}  // namespace telm
