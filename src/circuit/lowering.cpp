#include <algorithm>
#include <limits>

#include "circuit/program.hpp"
#include "gates/catalogue_gates.hpp"
#include "noise/channel.hpp"

namespace telm {
namespace {

constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();

// `step` as the step that ends every run with `error` (the steps after it are never reached).
void add_failure(Program& program, ProgramStep step, TelmError error) {
  step.kind = ProgramStep::Kind::Failure;
  step.failure = static_cast<std::uint32_t>(program.failures.size());
  program.failures.push_back(std::move(error));
  program.steps.push_back(step);
}

// The step that hands an instruction to the executor: it checks and resolves everything itself.
void add_instruction(Program& program, const CircuitInstruction& instruction) {
  ProgramStep step;
  step.kind = ProgramStep::Kind::Instruction;
  step.instruction = static_cast<std::uint32_t>(program.instructions.size());
  program.instructions.push_back(&instruction);
  program.steps.push_back(step);
}

// The gate's parameter terms, in the order its binding lists them.
void add_terms(Program& program, const CatalogueGate& gate, ProgramStep& step) {
  step.first_term = static_cast<std::uint32_t>(program.terms.size());
  program.terms.insert(program.terms.end(), gate.terms().begin(), gate.terms().end());
  step.end_term = static_cast<std::uint32_t>(program.terms.size());
  const std::span<const std::uint32_t> starts = gate.angle_starts();
  for (std::size_t k = 0; k < starts.size() && k < step.angle_starts.size(); ++k) {
    step.angle_starts[k] = step.first_term + starts[k];
  }
}

// Where the targets lie: strides of the first two sorted targets, or a gather-scatter plan.
void place_targets(Program& program, std::span<const std::uint64_t> dims, std::span<const std::uint64_t> sorted,
                   ProgramStep& step) {
  step.n_targets = static_cast<std::uint8_t>(sorted.size());
  std::copy(sorted.begin(), sorted.end(), step.sorted_targets.begin());
  const std::uint64_t n = dims.size();
  step.qubit_loop = sorted.size() <= 2;
  if (step.qubit_loop) {
    step.high_stride = std::uint64_t{1} << (n - 1 - sorted[0]);
    if (sorted.size() == 2) step.low_stride = std::uint64_t{1} << (n - 1 - sorted[1]);
    return;
  }
  step.plan = static_cast<std::uint32_t>(program.plans.size());
  program.plans.push_back(make_plan(dims, sorted));
}

// For ascending-order entry i, the entry of the caller-ordered matrix it comes from.
void reorder_for_sorted_targets(std::span<const std::uint64_t> targets, std::span<const std::uint64_t> sorted,
                                ProgramStep& step) {
  const std::uint64_t k = targets.size();
  const std::uint64_t dim = std::uint64_t{1} << k;
  std::uint64_t to_caller[8] = {};
  for (std::uint64_t x = 0; x < dim; ++x) {
    std::uint64_t y = 0;
    for (std::uint64_t j = 0; j < k; ++j) {
      const auto at = static_cast<std::uint64_t>(std::find(targets.begin(), targets.end(), sorted[j]) - targets.begin());
      y |= ((x >> (k - 1 - j)) & 1) << (k - 1 - at);
    }
    to_caller[x] = y;
  }
  step.permuted = !std::equal(sorted.begin(), sorted.end(), targets.begin());
  for (std::uint64_t i = 0; i < dim; ++i) {
    for (std::uint64_t j = 0; j < dim; ++j) {
      step.from_caller[i * dim + j] = static_cast<std::uint8_t>(to_caller[i] * dim + to_caller[j]);
    }
  }
}

// The step of one catalogue gate; false once the gate ends every run (later steps are unreachable).
bool add_gate(Program& program, const CircuitInstruction& instruction, const CatalogueGate& gate) {
  const std::span<const std::uint64_t> targets = instruction.targets();
  const std::vector<std::uint64_t>& dims = program.system.dims();
  ProgramStep step;
  add_terms(program, gate, step);
  std::uint64_t sorted_storage[kMaxProgramTargets] = {};
  const std::span<std::uint64_t> sorted(sorted_storage, targets.size());
  if (Status checked = check_gate_targets(dims, gate.n_targets(), targets, sorted); !checked) {
    add_failure(program, step, checked.error());
    return false;
  }
  place_targets(program, dims, sorted, step);
  const gates::GateRow& row = gate.row();
  step.row = &row;
  if (row.n_angles > 0) {
    step.kind = ProgramStep::Kind::AngleGate;
    reorder_for_sorted_targets(targets, sorted, step);
    program.steps.push_back(step);
    return true;
  }
  // A fixed gate's matrix, reordered and its loop chosen, once.
  const Result<ComplexMatrix> matrix = gate.matrix(program.system, targets, {});
  const Result<std::vector<Complex>> reordered =
      matrix ? permute_gate_for_sorted_targets(matrix->data, targets, sorted) : fail(matrix.error());
  if (!reordered) {  // not reached after the checks above; the executor would report it
    program.terms.resize(step.first_term);
    add_instruction(program, instruction);
    return true;
  }
  step.kind = ProgramStep::Kind::FixedGate;
  step.matrix = static_cast<std::uint32_t>(program.matrices.size());
  program.matrices.insert(program.matrices.end(), reordered->begin(), reordered->end());
  if (step.qubit_loop) step.kernel = choose_qubit_kernel(*reordered);
  program.steps.push_back(step);
  return true;
}

// The step of a channel: its operators reordered for the sorted targets once, as a fixed gate's
// matrix is. False once the channel's targets end every run.
bool add_channel(Program& program, const CircuitInstruction& instruction, const ChannelOperator& op) {
  const std::span<const std::uint64_t> targets = instruction.targets();
  const std::vector<std::uint64_t>& dims = program.system.dims();
  ProgramStep step;
  std::uint64_t sorted_storage[kMaxProgramTargets] = {};
  const std::span<std::uint64_t> sorted(sorted_storage, std::min<std::size_t>(targets.size(), kMaxProgramTargets));
  const QuantumChannel& channel = op.channel();
  Status checked = targets.size() <= kMaxProgramTargets
                       ? check_gate_targets(dims, channel.n_targets, targets, sorted)
                       : fail(errors::TargetCountMismatch{channel.n_targets, targets.size()});
  if (!checked) {
    add_failure(program, step, checked.error());
    return false;
  }
  place_targets(program, dims, sorted, step);
  ProgramChannel lowered;
  lowered.channel = &channel;
  auto reorder = [&](const ComplexMatrix& m) {
    Result<std::vector<Complex>> reordered = permute_gate_for_sorted_targets(m.data, targets, sorted);
    return reordered ? std::move(*reordered) : m.data;  // the checks above leave nothing to refuse
  };
  for (const ComplexMatrix& k : channel.kraus) lowered.kraus.push_back(reorder(k));
  for (const ComplexMatrix& u : channel.mixture_unitaries) lowered.unitaries.push_back(reorder(u));
  lowered.probabilities = channel.mixture_probabilities;
  step.kind = ProgramStep::Kind::Channel;
  step.channel = static_cast<std::uint32_t>(program.channels.size());
  program.channels.push_back(std::move(lowered));
  program.steps.push_back(step);
  return true;
}

// The gate of a catalogue row that the program can apply itself, or nullptr.
const CatalogueGate* lowerable_gate(const ApplyOperator& apply) {
  const auto* gate = dynamic_cast<const CatalogueGate*>(apply.op.get());
  if (gate == nullptr) return nullptr;
  const std::uint64_t n = gate->n_targets();
  if (n == 0 || n > kMaxProgramTargets || apply.targets.size() > kMaxProgramTargets) return nullptr;
  return gate;
}

}  // namespace

Program lower(const Circuit& circuit) {
  Program program(circuit.system());
  for (const CircuitInstruction& instruction : circuit.instructions()) {
    const ApplyOperator* apply = instruction.as_apply();
    if (const auto* channel = apply != nullptr ? dynamic_cast<const ChannelOperator*>(apply->op.get()) : nullptr) {
      if (!add_channel(program, instruction, *channel)) break;
      continue;
    }
    const CatalogueGate* gate = apply != nullptr ? lowerable_gate(*apply) : nullptr;
    if (gate == nullptr) {
      add_instruction(program, instruction);
      continue;
    }
    if (!add_gate(program, instruction, *gate)) break;
  }
  // The parameters each step needs, as a running maximum: a run finds the first step that reads
  // beyond its vector by one search.
  std::uint64_t needed = 0;
  program.needed_through.reserve(program.steps.size());
  for (const ProgramStep& step : program.steps) {
    for (std::uint32_t t = step.first_term; t < step.end_term; ++t) {
      const std::uint64_t index = program.terms[t].param_index;
      needed = std::max(needed, index == kU64Max ? kU64Max : index + 1);
    }
    program.needed_through.push_back(needed);
  }
  return program;
}

const ProgramChannel* first_channel(const Program& program) {
  for (const ProgramStep& step : program.steps) {
    if (step.kind == ProgramStep::Kind::Channel) return &program.channels[step.channel];
  }
  return nullptr;
}

std::string channel_text(const Program& program, const ProgramStep& step) {
  const ProgramChannel& channel = program.channels[step.channel];
  std::string text = "channel '" + channel.channel->name + "' on qubit";
  text += step.n_targets == 1 ? " " : "s [";
  for (std::uint8_t i = 0; i < step.n_targets; ++i) {
    if (i > 0) text += ", ";
    text += std::to_string(step.sorted_targets[i]);
  }
  if (step.n_targets != 1) text += "]";
  return text;
}

}  // namespace telm
