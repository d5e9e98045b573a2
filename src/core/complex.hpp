#pragma once

#include <complex>

namespace telm {

// One amplitude or matrix entry: a pair of doubles, real part first. Plain data on purpose:
// every product and sum in the library is written out, so the operation order is visible.
struct Complex {
  double re = 0.0;
  double im = 0.0;

  friend bool operator==(const Complex&, const Complex&) = default;
};

// The one conversion to and from the standard type that callers (numpy, the tests) hand over.
[[nodiscard]] constexpr Complex from_std(std::complex<double> z) { return Complex{z.real(), z.imag()}; }
[[nodiscard]] constexpr std::complex<double> to_std(Complex z) { return {z.re, z.im}; }

}  // namespace telm
