#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "circuit/adjoint_recipe.hpp"
#include "circuit/blocked_program.hpp"
#include "statevector/cache_passes.hpp"

// The backward sweep of adjoint differentiation planned from a recipe alone (no parameters): the
// gates, latest first, grouped into units that one kernel call applies, the units cut into passes
// over cache blocks, and the points where labels join the sweep.
namespace telm {

// Gates applied together in the backward sweep: recipe gates members[first_member ..
// end_member), latest first, all on the unit's qubits. A unit on one or two qubits runs the
// sweep kernel (derivatives and inverses); a wider one holds one fixed gate, whose inverse is
// applied to every state.
struct SweepUnit {
  std::uint8_t n_targets = 0;
  std::array<std::uint64_t, kMaxDenseTargets> sorted = {};
  std::uint32_t first_member = 0;
  std::uint32_t end_member = 0;
};

struct SweepPlan {
  struct Pass {
    CacheBlockShape shape;
    std::uint32_t first = 0;  // units order[first .. end)
    std::uint32_t end = 0;
  };
  struct Stage {
    enum class Kind : std::uint8_t {
      Pass,  // passes[index]
      Join,  // the measurements joins[index] start their adjoint states from the current state
    };
    Kind kind = Kind::Pass;
    std::uint32_t index = 0;
  };
  std::vector<std::uint32_t> members;
  std::vector<SweepUnit> units;
  std::vector<std::uint32_t> order;
  std::vector<Pass> passes;
  std::vector<std::vector<std::uint32_t>> joins;  // measurement indices of the recipe
  std::vector<Stage> stages;
  unsigned block_bits = 0;
};

// The sweep that differentiates `measurements` (recipe indices, each once) from the state after
// every gate: gates after the latest of them move the state alone; each joins where its gates
// end; the sweep stops at the earliest gate that reads parameters, since nothing before it has a
// derivative. Blocks have at most `options.cache_block_bits` bits, fewer when `n_states` state
// vectors of that size would not share a core's cache.
[[nodiscard]] SweepPlan plan_sweep(const AdjointRecipe& recipe, std::uint64_t n_qubits,
                                   std::span<const std::uint32_t> measurements, std::size_t n_states,
                                   const BlockingOptions& options);

}  // namespace telm
