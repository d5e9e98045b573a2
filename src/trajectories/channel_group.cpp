/*
 * Passes a run of channels whose K_i^dagger K_i are diagonal, using one shared draw.
 * draw_basis_state picks a basis state x from |psi|^2, and apply_channel_group picks each member's
 * operator from its povm column at x, using the member's own draw. A chosen diagonal operator
 * whose targets lie in one chunk of index bits is folded into that chunk's table of factors. One
 * final pass then multiplies each amplitude by its tables' entries and sums the new squared norm;
 * every other chosen operator is applied to the state at once.
 */
#include "trajectories/channel_group.hpp"

#include <algorithm>
#include <bit>
#include <vector>

#include "statevector/gather_scatter.hpp"

namespace telm {
namespace {

// The combined diagonal is a product of tables over chunks of the index's bits: chunk c holds
// bits [kChunkBits * c, kChunkBits * (c + 1)), so a factor costs one lookup per chunk.
constexpr unsigned kChunkBits = 11;

Complex times(Complex a, Complex b) { return {a.re * b.re - a.im * b.im, a.re * b.im + a.im * b.re}; }

// The targets' bits of x, the first sorted target the most significant, as the matrices number them.
std::size_t local_index(const ProgramStep& step, std::uint64_t x) {
  std::size_t local = (x & step.high_stride) != 0 ? 1 : 0;
  if (step.n_targets == 2) local = (local << 1) | ((x & step.low_stride) != 0 ? 1 : 0);
  return local;
}

unsigned bit_of(std::uint64_t stride) { return static_cast<unsigned>(std::countr_zero(stride)); }

}  // namespace

std::uint64_t draw_basis_state(const ComplexBuffer& state, double u, double norm2) {
  const double* re = state.re();
  const double* im = state.im();
  const double target = u * norm2;
  double cumulative = 0.0;
  std::uint64_t last_nonzero = 0;
  for (std::uint64_t i = 0; i < state.len(); ++i) {
    const double p = re[i] * re[i] + im[i] * im[i];
    if (p == 0.0) continue;
    last_nonzero = i;
    cumulative += p;
    if (target < cumulative) return i;
  }
  return last_nonzero;
}

double apply_channel_group(std::span<const GroupMember> members, ComplexBuffer& state, double norm2, double u_basis,
                           std::span<std::size_t> chosen) {
  const std::uint64_t total = state.len();
  // The length is taken as a power of two, so its trailing zeros count the qubits.
  const unsigned n_bits = static_cast<unsigned>(std::countr_zero(total));
  const std::uint64_t x = draw_basis_state(state, u_basis, norm2);
  // At least one chunk, so a zero-bit state still has a one-entry table. Example: 25 bits give 3
  // chunks of widths 11, 11 and 3.
  const unsigned n_chunks = std::max(1u, (n_bits + kChunkBits - 1) / kChunkBits);
  std::vector<std::vector<Complex>> tables(n_chunks);
  for (unsigned c = 0; c < n_chunks; ++c) {
    const unsigned width = std::min(kChunkBits, n_bits - std::min(n_bits, c * kChunkBits));
    tables[c].assign(std::size_t{1} << width, Complex{1.0, 0.0});
  }
  bool changed = false;
  for (std::size_t j = 0; j < members.size(); ++j) {
    const GroupMember& member = members[j];
    const ChannelPlan& plan = *member.plan;
    const ProgramStep& step = *member.step;
    const std::size_t column = local_index(step, x);
    const std::size_t n_operators = member.channel->kraus.size();
    std::vector<double> weights(n_operators);
    // The column of povm at the member's bits of x; pick_index scales by the weights' total, so
    // they need not sum to one.
    for (std::size_t i = 0; i < n_operators; ++i) weights[i] = plan.povm[i * plan.dim + column];
    const std::size_t i = pick_index(weights, member.u);
    chosen[j] = i;
    const std::vector<Complex>& k = member.channel->kraus[i];
    const unsigned high_bit = bit_of(step.high_stride);
    const unsigned low_bit = step.n_targets == 2 ? bit_of(step.low_stride) : high_bit;
    // Each table is indexed by one chunk's bits, so a diagonal fits only if both target bits fall
    // in the same chunk.
    const bool one_chunk = high_bit / kChunkBits == low_bit / kChunkBits;
    if (!plan.kraus_diagonal[i] || !one_chunk) {
      // A jump, or a diagonal across two chunks: a pass of its own (operators on disjoint qubits commute).
      apply_qubit_kernel(choose_qubit_kernel(k), state, step.high_stride, step.low_stride, k.data());
      changed = true;
      continue;
    }
    bool identity = true;
    // Exact comparison: only a diagonal of exact ones is skipped, and it leaves changed as it was.
    for (std::size_t d = 0; d < plan.dim; ++d) identity = identity && k[d * plan.dim + d] == Complex{1.0, 0.0};
    if (identity) continue;
    changed = true;
    const unsigned chunk = high_bit / kChunkBits;
    std::vector<Complex>& table = tables[chunk];
    // The target bits shifted into the chunk, so entry e selects its diagonal element as
    // local_index does for x.
    const std::uint64_t high_local = std::uint64_t{1} << (high_bit - chunk * kChunkBits);
    const std::uint64_t low_local = step.n_targets == 2 ? std::uint64_t{1} << (low_bit - chunk * kChunkBits) : 0;
    for (std::uint64_t e = 0; e < table.size(); ++e) {
      std::size_t local = (e & high_local) != 0 ? 1 : 0;
      if (step.n_targets == 2) local = (local << 1) | ((e & low_local) != 0 ? 1 : 0);
      table[e] = times(table[e], k[local * plan.dim + local]);
    }
  }
  if (!changed) return norm2;
  // One pass: the combined diagonal, and the new squared norm summed in index order.
  double* re = state.re();
  double* im = state.im();
  const std::vector<Complex>& low = tables[0];
  const std::uint64_t low_size = low.size();
  double norm = 0.0;
  // With more than one chunk low_size is 2**11, so h is the index without chunk 0's bits, and
  // chunk c >= 1 reads h from bit (c - 1) * 11.
  for (std::uint64_t h = 0; h < total / low_size; ++h) {
    Complex f{1.0, 0.0};
    for (unsigned c = 1; c < n_chunks; ++c) {
      const std::uint64_t entry = (h >> ((c - 1) * kChunkBits)) & (tables[c].size() - 1);
      f = times(f, tables[c][entry]);
    }
    double* block_re = re + h * low_size;
    double* block_im = im + h * low_size;
    for (std::uint64_t e = 0; e < low_size; ++e) {
      // The jumps applied above act on disjoint qubits, so they commute with this diagonal.
      const Complex g = times(f, low[e]);
      const double r = block_re[e] * g.re - block_im[e] * g.im;
      const double i = block_re[e] * g.im + block_im[e] * g.re;
      block_re[e] = r;
      block_im[e] = i;
      norm += r * r + i * i;
    }
  }
  return norm;
}

}  // namespace telm
