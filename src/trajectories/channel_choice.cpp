#include "trajectories/channel_choice.hpp"

#include <array>
#include <cmath>

namespace telm {
namespace {

// Calls body(i) for every index i whose bits at the step's target strides are clear, ascending.
template <class Body>
void for_each_base(std::uint64_t total, const ProgramStep& step, Body body) {
  const std::uint64_t high = step.high_stride;
  if (step.n_targets == 1) {
    for (std::uint64_t outer = 0; outer < total; outer += 2 * high) {
      for (std::uint64_t i = outer; i < outer + high; ++i) body(i);
    }
    return;
  }
  const std::uint64_t low = step.low_stride;
  for (std::uint64_t outer = 0; outer < total; outer += 2 * high) {
    for (std::uint64_t middle = outer; middle < outer + high; middle += 2 * low) {
      for (std::uint64_t i = middle; i < middle + low; ++i) body(i);
    }
  }
}

// A unitary that only multiplies the state by a number of modulus 1 (within rounding: the
// channel's unitaries are its Kraus operators divided by their norms, so the identity may come out
// as 0.9999999999999999 I). Skipping it changes a trajectory by a global phase at most.
bool is_global_phase(std::span<const Complex> matrix, std::size_t dim) {
  constexpr double kTolerance = 1e-12;
  const Complex d = matrix[0];
  for (std::size_t j = 0; j < dim; ++j) {
    for (std::size_t k = 0; k < dim; ++k) {
      const Complex e = matrix[j * dim + k];
      const Complex want = j == k ? d : Complex{};
      if (std::abs(e.re - want.re) > kTolerance || std::abs(e.im - want.im) > kTolerance) return false;
    }
  }
  return std::abs(std::hypot(d.re, d.im) - 1.0) <= kTolerance;
}

}  // namespace

void target_density(const ComplexBuffer& state, const ProgramStep& step, Complex* rho) {
  const double* re = state.re();
  const double* im = state.im();
  const std::uint64_t total = state.len();
  if (step.n_targets == 1) {
    const std::uint64_t h = step.high_stride;
    double p0 = 0.0, p1 = 0.0, cr = 0.0, ci = 0.0;
    for_each_base(total, step, [&](std::uint64_t i) {
      const double r0 = re[i], i0 = im[i], r1 = re[i + h], i1 = im[i + h];
      p0 += r0 * r0 + i0 * i0;
      p1 += r1 * r1 + i1 * i1;
      // psi_0 conj(psi_1)
      cr += r0 * r1 + i0 * i1;
      ci += i0 * r1 - r0 * i1;
    });
    rho[0] = {p0, 0.0};
    rho[1] = {cr, ci};
    rho[2] = {cr, -ci};
    rho[3] = {p1, 0.0};
    return;
  }
  const std::uint64_t offsets[4] = {0, step.low_stride, step.high_stride, step.high_stride + step.low_stride};
  std::array<double, 16> sum_re = {}, sum_im = {};
  for_each_base(total, step, [&](std::uint64_t i) {
    double ar[4], ai[4];
    for (int j = 0; j < 4; ++j) {
      ar[j] = re[i + offsets[j]];
      ai[j] = im[i + offsets[j]];
    }
    for (int j = 0; j < 4; ++j) {
      for (int k = j; k < 4; ++k) {
        sum_re[j * 4 + k] += ar[j] * ar[k] + ai[j] * ai[k];
        sum_im[j * 4 + k] += ai[j] * ar[k] - ar[j] * ai[k];
      }
    }
  });
  for (int j = 0; j < 4; ++j) {
    for (int k = j; k < 4; ++k) {
      rho[j * 4 + k] = {sum_re[j * 4 + k], sum_im[j * 4 + k]};
      rho[k * 4 + j] = {sum_re[j * 4 + k], -sum_im[j * 4 + k]};
    }
    rho[j * 4 + j].im = 0.0;
  }
}

void kraus_weights(const ProgramChannel& channel, std::size_t dim, const Complex* rho, std::span<double> weights) {
  for (std::size_t i = 0; i < channel.kraus.size(); ++i) {
    const Complex* k = channel.kraus[i].data();
    // Tr(K rho K^dagger) = sum over r of (K rho K^dagger)_rr = sum_r sum_{a,b} K_ra rho_ab conj(K_rb).
    double weight = 0.0;
    for (std::size_t r = 0; r < dim; ++r) {
      for (std::size_t a = 0; a < dim; ++a) {
        const Complex kra = k[r * dim + a];
        if (kra.re == 0.0 && kra.im == 0.0) continue;
        // (K rho)_rb summed against conj(K_rb): the real part of the row's contribution.
        for (std::size_t b = 0; b < dim; ++b) {
          const Complex krb = k[r * dim + b];
          const Complex p = rho[a * dim + b];
          // kra * p * conj(krb), real part
          const double tr = kra.re * p.re - kra.im * p.im;
          const double ti = kra.re * p.im + kra.im * p.re;
          weight += tr * krb.re + ti * krb.im;
        }
      }
    }
    weights[i] = weight > 0.0 ? weight : 0.0;
  }
}

std::size_t pick_index(std::span<const double> weights, double u) {
  double total = 0.0;
  for (double w : weights) total += w;
  const double target = u * total;
  double cumulative = 0.0;
  std::size_t last_nonzero = 0;
  for (std::size_t i = 0; i < weights.size(); ++i) {
    if (weights[i] <= 0.0) continue;
    last_nonzero = i;
    cumulative += weights[i];
    if (target < cumulative) return i;
  }
  return last_nonzero;
}

ChannelPlan plan_channel(const ProgramChannel& channel, const ProgramStep& step) {
  ChannelPlan plan;
  plan.dim = std::size_t{1} << step.n_targets;
  plan.mixture = !channel.unitaries.empty();
  for (const std::vector<Complex>& u : channel.unitaries) {
    plan.kernels.push_back(choose_qubit_kernel(u));
    plan.identity.push_back(is_global_phase(u, plan.dim));
  }
  if (plan.mixture) return plan;
  // M_i = K_i^dagger K_i: (M_i)_jk = sum_r conj(K_rj) K_rk.
  const std::size_t dim = plan.dim;
  plan.diagonal_povm = true;
  for (const std::vector<Complex>& k : channel.kraus) {
    bool diagonal = true;
    for (std::size_t j = 0; j < dim; ++j) {
      for (std::size_t c = 0; c < dim; ++c) {
        if (j != c && k[j * dim + c] != Complex{}) diagonal = false;
        double re = 0.0, im = 0.0;
        for (std::size_t r = 0; r < dim; ++r) {
          const Complex a = k[r * dim + j], b = k[r * dim + c];
          re += a.re * b.re + a.im * b.im;
          im += a.re * b.im - a.im * b.re;
        }
        if (j == c) {
          plan.povm.push_back(re);
        } else if (re != 0.0 || im != 0.0) {
          plan.diagonal_povm = false;
        }
      }
    }
    plan.kraus_diagonal.push_back(diagonal);
  }
  return plan;
}

void apply_channel(const ProgramChannel& channel, const ChannelPlan& plan, const ProgramStep& step,
                   ComplexBuffer& state, double u) {
  if (plan.mixture) {
    const std::size_t i = pick_index(channel.probabilities, u);
    if (plan.identity[i]) return;
    apply_qubit_kernel(plan.kernels[i], state, step.high_stride, step.low_stride, channel.unitaries[i].data());
    return;
  }
  std::array<Complex, kMaxChannelDim * kMaxChannelDim> rho;
  target_density(state, step, rho.data());
  // A Kraus set may have any number of operators; one small allocation beside a pass over the state.
  std::vector<double> weights(channel.kraus.size());
  kraus_weights(channel, plan.dim, rho.data(), weights);
  const std::size_t i = pick_index(weights, u);
  // K_i / |K_i psi|: the state leaves with norm 1 whatever its norm was.
  const double scale = 1.0 / std::sqrt(weights[i]);
  const std::size_t entries = plan.dim * plan.dim;
  std::array<Complex, kMaxChannelDim * kMaxChannelDim> scaled;
  for (std::size_t e = 0; e < entries; ++e) {
    scaled[e] = {channel.kraus[i][e].re * scale, channel.kraus[i][e].im * scale};
  }
  apply_qubit_kernel(choose_qubit_kernel(std::span<const Complex>(scaled.data(), entries)), state, step.high_stride,
                     step.low_stride, scaled.data());
}

}  // namespace telm
