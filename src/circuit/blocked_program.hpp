#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "circuit/program.hpp"
#include "core/complex.hpp"
#include "core/result.hpp"
#include "core/thread_pool.hpp"
#include "statevector/cache_passes.hpp"
#include "statevector/complex_buffer.hpp"
#include "statevector/dense_block_kernel.hpp"
#include "statevector/fusion.hpp"
#include "statevector/gather_scatter.hpp"
#include "statevector/pauli_sum.hpp"

namespace telm {

// Amplitudes per cache block: re and im of 2^14 amplitudes, 256 KiB, stay in a core's L2 cache.
// Measured on a 24-qubit random circuit and a 20-qubit HEA (processor time, one thread): 2^13
// and 2^15 within noise of 2^14, 2^16 slower (2.86 s against 2.34 s on the random circuit).
inline constexpr unsigned kCacheBlockBits = 14;

struct BlockingOptions {
  // The widest fused block: 1 applies every gate alone.
  unsigned fusion_width = 1;
  // Amplitudes per cache block: 2^cache_block_bits.
  unsigned cache_block_bits = kCacheBlockBits;
  // The fewest low bits a block keeps in place: gathered runs of 2^6 amplitudes let a pass take
  // up to 8 high bits (random circuit: 2.34 s; runs of 2^4: 2.97 s, of 2^8: 2.59 s).
  unsigned min_low_bits = 6;
  // Once a gate does not fit a pass, how many more gates the pass looks through for gates that
  // fit and commute with every gate left behind.
  std::size_t lookahead = 256;
};

// One gate of a pass: its bits in the pass's blocks (ascending) and where its matrix comes from.
// Its matrix is in ascending-target order, which is the block kernel's order of ascending bits.
struct BlockedGate {
  enum class Source : std::uint8_t {
    Fixed,  // at fixed_matrices[matrix], its qubit loop `kernel` chosen once
    Angle,  // made per run at offset `matrix` of the run's matrices from the AngleGate step `step`
    Fused,  // made per run at offset `matrix` of the run's matrices as the product fused[fused]
  };
  Source source = Source::Fixed;
  std::uint8_t k = 0;
  std::array<std::uint8_t, kMaxDenseTargets> local_bits = {};
  std::uint32_t matrix = 0;
  QubitKernel kernel;
  std::uint32_t step = 0;
  std::uint32_t fused = 0;
};

// A member of a fused block that reads parameters: its state bits (the DenseGate convention), and
// its matrix, fixed (an offset in fixed_matrices) or made per run from the AngleGate step `step`
// (an offset in the run's matrices).
struct FusionMember {
  DenseGate shape;  // shape.matrix unset
  bool fixed = true;
  std::uint32_t matrix = 0;
  std::uint32_t step = 0;
};

// A circuit's lowered program arranged for runs on any number of threads: runs of gates between
// measurements fused into blocks of up to fusion_width qubits, and cut into passes that apply
// their gates one cache block of the state at a time. Immutable once made, so any number of
// threads run it at once.
struct BlockedProgram {
  explicit BlockedProgram(Program lowered) : program(std::move(lowered)) {}

  struct Stage {
    // A Channel stage is program.steps[index], a channel step: a pure-state run refuses it, the
    // trajectories apply one of its operators between the passes around it.
    enum class Kind : std::uint8_t { Pass, Measure, Failure, Channel };
    Kind kind = Kind::Pass;
    std::uint32_t index = 0;  // into passes, measurements, program.failures or program.steps
  };
  struct Pass {
    CacheBlockShape shape;
    std::uint32_t first_gate = 0;  // gates[first_gate .. end_gate)
    std::uint32_t end_gate = 0;
  };

  Program program;
  std::uint64_t n_bits = 0;
  std::vector<Stage> stages;
  std::vector<Pass> passes;
  std::vector<BlockedGate> gates;
  std::vector<Complex> fixed_matrices;
  std::vector<FusionMember> members;
  std::vector<FusedBlock> fused;  // blocks that read parameters; their members index `members`
  std::vector<const PauliSum*> measurements;
  // Entries of the matrices a run computes, and the shortest parameter vector a run may get.
  std::uint64_t run_entries = 0;
  std::uint64_t n_params = 0;
};

// NotImplemented for a system that is not all qubits, an instruction other than a gate without
// parameters or a Pauli-sum measurement on every qubit in order, or a gate on more than
// kMaxDenseTargets qubits.
[[nodiscard]] Result<BlockedProgram> arrange_for_blocks(Program program, const BlockingOptions& options);

// Applies the program to the amplitudes in `state`, from what they hold, on up to `threads`
// threads, and returns the measurements' values in circuit order. Parameters shorter than
// n_params give ParameterIndexOutOfRange before any gate is applied. The result has the same bits
// for every thread count. A requested `cancel` ends the run early; the state and values are then
// partial, and the caller discards them.
[[nodiscard]] Result<std::vector<double>> run_blocked(const BlockedProgram& blocked, ComplexBuffer& state,
                                                      std::span<const double> parameters, unsigned threads,
                                                      Cancellation* cancel);

// Every gate's matrix and qubit loop of a blocked program for one run's parameters.
struct BoundGates {
  std::vector<Complex> run_matrices;
  std::vector<const Complex*> matrices;
  std::vector<QubitKernel> kernels;
};

// The gates bound to `parameters`, which hold at least blocked.n_params values (unchecked).
[[nodiscard]] BoundGates bind_gates(const BlockedProgram& blocked, std::span<const double> parameters);

// Runs stages [first, end) of the program on `state` as run_blocked does, appending each
// measurement's value to `values`; a Channel stage among them is refused (NotImplemented), so a
// runner of channels calls this for the stretches between them. No checks of sizes.
[[nodiscard]] Status run_blocked_stages(const BlockedProgram& blocked, const BoundGates& bound, ComplexBuffer& state,
                                        std::size_t first, std::size_t end, unsigned threads, Cancellation* cancel,
                                        std::vector<double>& values);

}  // namespace telm
