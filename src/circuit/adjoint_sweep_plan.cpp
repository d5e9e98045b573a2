#include "circuit/adjoint_sweep_plan.hpp"

#include <algorithm>
#include <bit>

#include "statevector/adjoint_kernels.hpp"

namespace telm {
namespace {

// How far back a unit looks for earlier gates on its qubits.
constexpr std::size_t kUnitWindow = 64;
// Bytes of one core's cache that the blocks of every state of a pass may fill.
constexpr std::uint64_t kSweepCacheBytes = std::uint64_t{1} << 19;

bool overlaps(const AdjointGate& a, const AdjointGate& b) {
  for (std::size_t i = 0; i < a.n_targets; ++i) {
    if (std::find(b.sorted.begin(), b.sorted.begin() + b.n_targets, a.sorted[i]) != b.sorted.begin() + b.n_targets) {
      return true;
    }
  }
  return false;
}

bool same_targets(const AdjointGate& a, const AdjointGate& b) {
  return a.n_targets == b.n_targets && std::equal(a.sorted.begin(), a.sorted.begin() + a.n_targets, b.sorted.begin());
}

std::uint64_t mask_of(const SweepUnit& unit, std::uint64_t n) {
  std::uint64_t mask = 0;
  for (std::size_t t = 0; t < unit.n_targets; ++t) mask |= std::uint64_t{1} << (n - 1 - unit.sorted[t]);
  return mask;
}

class Planner {
 public:
  Planner(const AdjointRecipe& recipe, SweepPlan& plan, std::uint64_t n, const BlockingOptions& options)
      : recipe_(recipe), plan_(plan), n_(n), options_(options) {}

  // Units of the gates [first, end), latest first, cut into passes. Earlier gates on a unit's
  // qubits join it while every gate between them acts on other qubits (so commutes with the
  // unit), up to kMaxStepGates matrices; neighbouring fixed gates share one matrix.
  void add_segment(std::uint32_t first, std::uint32_t end) {
    if (first >= end) return;
    const auto first_unit = static_cast<std::uint32_t>(plan_.units.size());
    std::vector<bool> done(end - first);
    for (std::uint32_t j = end; j-- > first;) {
      if (done[j - first]) continue;
      const AdjointGate& head = recipe_.gates[j];
      SweepUnit unit;
      unit.n_targets = head.n_targets;
      unit.sorted = head.sorted;
      unit.first_member = static_cast<std::uint32_t>(plan_.members.size());
      plan_.members.push_back(j);
      done[j - first] = true;
      if (head.n_targets <= 2) {
        std::size_t matrices = 1;
        bool last_fixed = !head.angle;
        for (std::uint32_t k = j; k-- > first && j - k <= kUnitWindow;) {
          if (done[k - first]) continue;
          const AdjointGate& gate = recipe_.gates[k];
          if (same_targets(gate, head)) {
            const bool shares = last_fixed && !gate.angle;
            if (!shares && matrices == kMaxStepGates) break;
            if (!shares) ++matrices;
            last_fixed = !gate.angle;
            plan_.members.push_back(k);
            done[k - first] = true;
          } else if (overlaps(gate, head)) {
            break;
          }
        }
      }
      unit.end_member = static_cast<std::uint32_t>(plan_.members.size());
      plan_.units.push_back(unit);
    }
    std::vector<std::uint64_t> masks;
    for (std::size_t u = first_unit; u < plan_.units.size(); ++u) masks.push_back(mask_of(plan_.units[u], n_));
    for (const CachePass& cut :
         plan_cache_passes(masks, static_cast<unsigned>(n_), plan_.block_bits, options_.min_low_bits, options_.lookahead)) {
      SweepPlan::Pass pass{cut.shape, static_cast<std::uint32_t>(plan_.order.size()), 0};
      for (std::uint32_t u : cut.gates) plan_.order.push_back(first_unit + u);
      pass.end = static_cast<std::uint32_t>(plan_.order.size());
      plan_.stages.push_back({SweepPlan::Stage::Kind::Pass, static_cast<std::uint32_t>(plan_.passes.size())});
      plan_.passes.push_back(pass);
    }
  }

  void add_join(std::vector<std::uint32_t> measurements) {
    plan_.stages.push_back({SweepPlan::Stage::Kind::Join, static_cast<std::uint32_t>(plan_.joins.size())});
    plan_.joins.push_back(std::move(measurements));
  }

 private:
  const AdjointRecipe& recipe_;
  SweepPlan& plan_;
  std::uint64_t n_;
  const BlockingOptions& options_;
};

// Block bits for `n_states` states: as many as options allow while every state's block shares
// kSweepCacheBytes, but never fewer than the widest gate and the low bits a block keeps need.
unsigned sweep_block_bits(const AdjointRecipe& recipe, std::size_t n_states, const BlockingOptions& options) {
  unsigned widest = 1;
  for (const AdjointGate& gate : recipe.gates) widest = std::max<unsigned>(widest, gate.n_targets);
  const std::uint64_t per_state = kSweepCacheBytes / std::max<std::size_t>(n_states, 1) / (2 * sizeof(double));
  const unsigned fitting = per_state == 0 ? 0 : static_cast<unsigned>(std::bit_width(per_state) - 1);
  return std::max(std::min(options.cache_block_bits, fitting), options.min_low_bits + widest);
}

}  // namespace

SweepPlan plan_sweep(const AdjointRecipe& recipe, std::uint64_t n_qubits, std::span<const std::uint32_t> measurements,
                     std::size_t n_states, const BlockingOptions& options) {
  SweepPlan plan;
  plan.block_bits = sweep_block_bits(recipe, n_states, options);
  std::vector<std::uint32_t> latest_first(measurements.begin(), measurements.end());
  std::stable_sort(latest_first.begin(), latest_first.end(), [&](std::uint32_t a, std::uint32_t b) {
    return recipe.measurements[a].gates_before > recipe.measurements[b].gates_before;
  });
  if (latest_first.empty()) return plan;
  const std::uint32_t latest = recipe.measurements[latest_first.front()].gates_before;
  std::uint32_t stop = latest;
  for (std::uint32_t g = 0; g < latest; ++g) {
    if (recipe.gates[g].angle) {
      stop = g;
      break;
    }
  }
  // A measurement at or before `stop` sees no gate that reads parameters: its row stays zero.
  Planner planner(recipe, plan, n_qubits, options);
  auto end = static_cast<std::uint32_t>(recipe.gates.size());
  for (std::size_t i = 0; i < latest_first.size();) {
    const std::uint32_t at = recipe.measurements[latest_first[i]].gates_before;
    if (at <= stop) break;
    std::vector<std::uint32_t> joining;
    for (; i < latest_first.size() && recipe.measurements[latest_first[i]].gates_before == at; ++i) {
      joining.push_back(latest_first[i]);
    }
    std::sort(joining.begin(), joining.end());
    planner.add_segment(at, end);
    planner.add_join(std::move(joining));
    end = at;
  }
  if (!plan.joins.empty()) planner.add_segment(stop, end);
  return plan;
}

}  // namespace telm
