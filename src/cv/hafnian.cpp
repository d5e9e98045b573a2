#include "cv/hafnian.hpp"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "core/invariant.hpp"

namespace telm {
namespace {

using Complex = std::complex<double>;

// The loop hafnian by recursion over the index pairs (s - 2, s - 1), s = size, size - 2, ..., 2: each pair
// is either left out (the sign flips: inclusion-exclusion over the pairs) or used, in which case its two
// indices are removed and the structures passing through it are folded into polynomials in x whose
// degree counts the pairs used:
//   b_jk(x)  alternating paths from j to k through used pairs, b_jk <- b_jk + x (b_uj b_vk + b_uk b_vj);
//   d_j(x)   paths from j ending at a loop,                     d_j  <- d_j  + x (b_ju d_v + b_jv d_u);
//   g(x)     closed structures,                                 g    <- g (1 + x (b_uv + d_u d_v)).
// The answer is the signed sum of [x^m] g over the 2^m leaves. Every intermediate is a sum of products of
// the input's entries without the power-trace route's divisions and eigenvalues, which keeps the
// cancellation between leaves near rounding.
class PairRecursion {
 public:
  PairRecursion(std::span<const Complex> a, std::span<const Complex> loops, std::size_t size,
                const std::function<bool()>& interrupted)
      : m_(size / 2), stride_(m_ + 1), interrupted_(interrupted), b_(m_ + 1), d_(m_ + 1), g_(m_ + 1) {
    for (std::size_t level = 0; level <= m_; ++level) {
      const std::size_t s = 2 * level;
      b_[level].assign(s * s * stride_, Complex{});
      d_[level].assign(s * stride_, Complex{});
      g_[level].assign(stride_, Complex{});
    }
    std::vector<Complex>& b = b_[m_];
    for (std::size_t j = 0; j < size; ++j) {
      for (std::size_t k = 0; k < size; ++k) b[(j * size + k) * stride_] = j == k ? Complex{} : a[j * size + k];
      if (!loops.empty()) d_[m_][j * stride_] = loops[j];
    }
    g_[m_][0] = 1.0;
  }

  std::optional<Complex> run() {
    const Complex value = descend(m_, 1.0);
    if (stopped_) return std::nullopt;
    return value;
  }

 private:
  // out += x (p * q), truncated at degree m.
  void add_shifted_product(const Complex* p, const Complex* q, Complex* out) const {
    for (std::size_t i = 0; i < m_; ++i) {
      if (p[i] == Complex{}) continue;
      for (std::size_t j = 0; i + j < m_; ++j) out[i + j + 1] += p[i] * q[j];
    }
  }

  Complex descend(std::size_t level, double sign) {
    if (level == 0) {
      if (++leaves_ % 512 == 0 && interrupted_ && interrupted_()) stopped_ = true;
      return sign * g_[0][m_];
    }
    if (stopped_) return {};
    const std::size_t s = 2 * level, next = s - 2, u = s - 1, v = s - 2;
    const std::vector<Complex>& b = b_[level];
    const std::vector<Complex>& d = d_[level];
    std::vector<Complex>& nb = b_[level - 1];
    std::vector<Complex>& nd = d_[level - 1];
    const auto entry = [&](std::size_t j, std::size_t k) { return b.data() + (j * s + k) * stride_; };

    // Left out: the same structures on the remaining indices.
    for (std::size_t j = 0; j < next; ++j) {
      for (std::size_t k = 0; k < next; ++k) std::copy_n(entry(j, k), stride_, nb.data() + (j * next + k) * stride_);
      std::copy_n(d.data() + j * stride_, stride_, nd.data() + j * stride_);
    }
    g_[level - 1] = g_[level];
    Complex total = descend(level - 1, -sign);
    if (stopped_) return {};

    // Used: fold the pair into the structures.
    for (std::size_t j = 0; j < next; ++j) {
      for (std::size_t k = j; k < next; ++k) {
        Complex* out = nb.data() + (j * next + k) * stride_;
        std::copy_n(entry(j, k), stride_, out);
        add_shifted_product(entry(u, j), entry(v, k), out);
        add_shifted_product(entry(u, k), entry(v, j), out);
        if (k != j) std::copy_n(out, stride_, nb.data() + (k * next + j) * stride_);
      }
      Complex* out_d = nd.data() + j * stride_;
      std::copy_n(d.data() + j * stride_, stride_, out_d);
      add_shifted_product(entry(j, u), d.data() + v * stride_, out_d);
      add_shifted_product(entry(j, v), d.data() + u * stride_, out_d);
    }
    // g <- g + x g (b_uv + d_u d_v)
    std::copy_n(entry(u, v), stride_, closing_.data());
    for (std::size_t i = 0; i <= m_; ++i) {
      for (std::size_t j = 0; i + j <= m_; ++j) closing_[i + j] += d[u * stride_ + i] * d[v * stride_ + j];
    }
    std::vector<Complex>& ng = g_[level - 1];
    ng = g_[level];
    add_shifted_product(g_[level].data(), closing_.data(), ng.data());
    total += descend(level - 1, sign);
    return total;
  }

  std::size_t m_, stride_;
  const std::function<bool()>& interrupted_;
  std::vector<std::vector<Complex>> b_, d_, g_;
  std::vector<Complex> closing_ = std::vector<Complex>(stride_);
  std::uint64_t leaves_ = 0;
  bool stopped_ = false;
};

}  // namespace

std::optional<Complex> loop_hafnian(std::span<const Complex> a, std::span<const Complex> loops, std::size_t size,
                                    const std::function<bool()>& interrupted) {
  TELM_EXPECT(size % 2 == 0 && size < 128 && a.size() == size * size && (loops.empty() || loops.size() == size),
              std::nullopt);
  if (size == 0) return Complex{1.0};
  return PairRecursion(a, loops, size, interrupted).run();
}

}  // namespace telm
