#pragma once

#include "circuit/blocked_program.hpp"
#include "circuit/program.hpp"
#include "core/result.hpp"

namespace telm {

// The program with every channel whose K_i^dagger K_i are diagonal (amplitude and phase damping,
// thermal relaxation, ...) followed by the later channels of that kind on other qubits that
// commute with every step between (no shared qubit, no measurement or instruction between): the
// same circuit, whose gathered channels a trajectory draws together (channel_group.hpp), and
// whose gates between them, once the channels move, fuse into the passes around them. The
// optimizer may well have moved the next layer's gates between the channels of one layer.
[[nodiscard]] Program gather_channels(const Program& program);

// gather_channels, arranged for cache blocks: what the trajectories run.
[[nodiscard]] Result<BlockedProgram> arrange_for_trajectories(const Program& program, const BlockingOptions& options);

}  // namespace telm
