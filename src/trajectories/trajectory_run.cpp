/*
 * Runs many trajectories of a blocked program in parallel and writes each one's measured values or
 * sampled basis state. TrajectoryProgram is built once per call and only read by the threads. It
 * holds the bound gates and the channel plans, and a schedule that moves commuting diagonal
 * channels up to the first of them. for_each_trajectory lends each task a pooled state and keeps
 * the lowest-numbered failure. run_one_trajectory walks the schedule: it runs stretches of plain
 * stages, passes channels singly or as groups, and tracks the squared norm lazily.
 */
#include "trajectories/trajectory_run.hpp"

#include <algorithm>
#include <cmath>
#include <atomic>
#include <mutex>
#include <optional>

#include "core/thread_pool.hpp"

namespace telm {
namespace {

// The states of the threads of one call: a task borrows one for a trajectory and gives it back,
// so `threads` states serve any number of trajectories.
class StatePool {
 public:
  // The buffers are left uninitialised because run_one_trajectory resets each one before use;
  // every index starts out free.
  StatePool(std::size_t states, std::uint64_t len) {
    free_.reserve(states);
    for (std::size_t s = 0; s < states; ++s) {
      buffers_.push_back(ComplexBuffer::uninitialized(len));
      free_.push_back(s);
    }
  }

  // The lease returns its index when destroyed, even on an early return. Copying is deleted
  // because a copy would give the same index back twice.
  class Lease {
   public:
    Lease(StatePool& pool, std::size_t index) : pool_(pool), index_(index) {}
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    ~Lease() { pool_.give_back(index_); }
    [[nodiscard]] ComplexBuffer& state() { return pool_.buffers_[index_]; }

   private:
    StatePool& pool_;
    std::size_t index_;
  };

  // The lease is returned as a prvalue, so it is built in place without a copy. This needs a free
  // index; the pool holds as many states as tasks can run at once.
  [[nodiscard]] Lease borrow() {
    std::lock_guard lock(mutex_);
    const std::size_t index = free_.back();
    free_.pop_back();
    return Lease(*this, index);
  }

 private:
  void give_back(std::size_t index) {
    std::lock_guard lock(mutex_);
    free_.push_back(index);
  }

  std::vector<ComplexBuffer> buffers_;
  std::vector<std::size_t> free_;
  std::mutex mutex_;
};

// The error of the lowest-numbered failing trajectory, whichever thread saw it first.
class FirstFailure {
 public:
  // first_ starts at count, past every index, which means no failure yet.
  explicit FirstFailure(std::uint64_t count) : first_(count) {}

  // A relaxed read may see a stale, larger value; that only runs one extra trajectory, since
  // record checks again under its lock.
  [[nodiscard]] bool before(std::uint64_t index) const { return index < first_.load(std::memory_order_relaxed); }
  void record(std::uint64_t index, Status status) {
    if (status) return;
    std::lock_guard lock(mutex_);
    // Only a lower index replaces the kept error, so the lowest failing index wins whatever order
    // the threads report in.
    if (index < first_.load()) {
      first_.store(index);
      failure_ = std::move(status).error();
    }
  }
  [[nodiscard]] Status status() && {
    if (failure_) return fail(std::move(*failure_));
    return {};
  }

 private:
  std::atomic<std::uint64_t> first_;
  std::mutex mutex_;
  std::optional<TelmError> failure_;
};

// Runs trajectory(index, state) for every index in [0, count) on up to `threads` threads.
template <class Trajectory>
Status for_each_trajectory(const BlockedProgram& blocked, std::uint64_t count, unsigned threads,
                           Cancellation* cancel, Trajectory trajectory) {
  const std::uint64_t len = blocked.program.system.total_dim();
  // The pool holds min(threads, count) states, but at least one, so it is never empty even when
  // count is 0.
  StatePool states(static_cast<std::size_t>(std::max<std::uint64_t>(std::min<std::uint64_t>(threads, count), 1)),
                   len);
  FirstFailure failure(count);
  parallel_for(count, threads, [&](std::uint64_t index) {
    // Trajectories at or after a known failure are skipped. Lower ones still run, because one of
    // them may fail and take its place.
    if (!failure.before(index)) return;
    StatePool::Lease lease = states.borrow();
    failure.record(index, trajectory(index, lease.state()));
  }, cancel);
  // A requested stop outranks any recorded failure.
  if (cancel != nullptr && cancel->requested()) return fail(errors::Interrupted{});
  return std::move(failure).status();
}

Status check_sizes(const BlockedProgram& blocked, std::span<const double> parameters) {
  // The error names n_params - 1, the highest index needed. When n_params is 0, any span passes.
  if (parameters.size() < blocked.n_params) {
    return fail(errors::ParameterIndexOutOfRange{.index = blocked.n_params - 1, .length = parameters.size()});
  }
  return {};
}

}  // namespace

namespace {

// How many stages a channel looks through for others to draw with it.
constexpr std::size_t kGroupLookahead = 256;

// The state bits a stage touches: its gates' or its targets'; a measurement or failure all of them.
std::uint64_t stage_bits(const BlockedProgram& blocked, const BlockedProgram::Stage& stage) {
  switch (stage.kind) {
    case BlockedProgram::Stage::Kind::Pass: {
      const BlockedProgram::Pass& pass = blocked.passes[stage.index];
      std::uint64_t bits = 0;
      for (std::uint32_t g = pass.first_gate; g < pass.end_gate; ++g) {
        const BlockedGate& gate = blocked.gates[g];
        for (std::uint8_t j = 0; j < gate.k; ++j) {
          const unsigned local = gate.local_bits[j];
          // local_bits count in the pass's layout: low bits stay in place, and the others map
          // through shape.high to state bits.
          const unsigned bit = local < pass.shape.low_bits ? local : pass.shape.high[local - pass.shape.low_bits];
          bits |= std::uint64_t{1} << bit;
        }
      }
      return bits;
    }
    case BlockedProgram::Stage::Kind::Channel: {
      const ProgramStep& step = blocked.program.steps[stage.index];
      // The strides are the target bits' masks, so their OR already gives the channel's bits.
      return step.high_stride | step.low_stride;
    }
    case BlockedProgram::Stage::Kind::Measure:
    case BlockedProgram::Stage::Kind::Failure:
      break;
  }
  // Every bit is set, so no channel moves across a measurement or failure.
  return ~std::uint64_t{0};
}

}  // namespace

// Plans are stored at the channel's index, so lookups elsewhere go through step.channel.
TrajectoryProgram::TrajectoryProgram(const BlockedProgram& blocked_, std::span<const double> parameters)
    : blocked(blocked_), bound(bind_gates(blocked_, parameters)) {
  const Program& program = blocked.program;
  channels.resize(program.channels.size());
  for (const ProgramStep& step : program.steps) {
    if (step.kind != ProgramStep::Kind::Channel) continue;
    channels[step.channel] = plan_channel(program.channels[step.channel], step);
  }
  const std::size_t n_stages = blocked.stages.size();
  const auto drawn_together = [&](std::size_t s) {
    const BlockedProgram::Stage& stage = blocked.stages[s];
    return stage.kind == BlockedProgram::Stage::Kind::Channel &&
           channels[program.steps[stage.index].channel].diagonal_povm;
  };
  std::vector<bool> taken(n_stages, false);
  for (std::size_t s = 0; s < n_stages; ++s) {
    if (taken[s]) continue;
    if (!drawn_together(s)) {
      schedule.push_back({false, static_cast<std::uint32_t>(s), 0, 0});
      continue;
    }
    // Even a lone channel of this kind becomes a group of one and is passed through
    // apply_channel_group.
    Item item{true, 0, static_cast<std::uint32_t>(group_stages.size()), 1};
    group_stages.push_back(static_cast<std::uint32_t>(s));
    std::uint64_t members = stage_bits(blocked, blocked.stages[s]);
    std::uint64_t passed = 0;  // the bits of the stages the group moves ahead of
    // A later stage joins only if its bits meet neither the members' bits nor those of any stage
    // it would move ahead of. Every stage that does not join adds its bits to passed. Example:
    // channels on bits 0 and 2 with a gate on bit 1 between them group; a gate on bit 2 between
    // them keeps them apart.
    for (std::size_t t = s + 1; t < n_stages && t <= s + kGroupLookahead; ++t) {
      if (taken[t]) continue;
      const std::uint64_t bits = stage_bits(blocked, blocked.stages[t]);
      if (drawn_together(t) && (bits & (members | passed)) == 0) {
        taken[t] = true;
        group_stages.push_back(static_cast<std::uint32_t>(t));
        ++item.count;
        members |= bits;
        continue;
      }
      passed |= bits;
      // Once every bit has been passed, no later stage can join; a measurement does this.
      if (passed == ~std::uint64_t{0}) break;
    }
    schedule.push_back(item);
  }
}

namespace {

// The smallest squared norm the trajectory leaves to its lazy normalisation: far from underflow.
constexpr double kSmallestLazyNorm = 0x1p-200;

void rescale(ComplexBuffer& state, double norm2) {
  const double scale = 1.0 / std::sqrt(norm2);
  for (std::uint64_t i = 0; i < state.len(); ++i) {
    state.re()[i] *= scale;
    state.im()[i] *= scale;
  }
}

}  // namespace

// Channel k reads draws 2k and 2k + 1, so this is the first draw no channel reads. Example: 3
// channels use draws 0 to 5, and the shot uses 6.
std::uint64_t final_draw(const BlockedProgram& blocked) { return 2 * blocked.program.channels.size(); }

Result<double> run_one_trajectory(const TrajectoryProgram& program, ComplexBuffer& state, const CounterStream& stream,
                                  Cancellation* cancel, std::vector<double>& values) {
  const BlockedProgram& blocked = program.blocked;
  const Program& lowered = blocked.program;
  // The pooled buffer may still hold an earlier trajectory, so it is reset to |0...0> with squared
  // norm 1.
  std::fill(state.re(), state.re() + state.len(), 0.0);
  std::fill(state.im(), state.im() + state.len(), 0.0);
  state.re()[0] = 1.0;
  double norm2 = 1.0;
  std::vector<GroupMember> group;
  std::vector<std::size_t> chosen;
  const std::size_t n_items = program.schedule.size();
  for (std::size_t i = 0; i < n_items;) {
    // A stretch of stages without channels: the one thread of this trajectory runs it.
    std::size_t end = i;
    // A stretch ends at a group, at a channel, or at a gap in stage numbers left by channels moved
    // into an earlier group. It must end there because run_blocked_stages takes one contiguous
    // range.
    while (end < n_items && !program.schedule[end].group &&
           blocked.stages[program.schedule[end].stage].kind != BlockedProgram::Stage::Kind::Channel &&
           (end == i || program.schedule[end].stage == program.schedule[end - 1].stage + 1)) {
      ++end;
    }
    if (end > i) {
      const std::size_t measured = values.size();
      TELM_TRY(run_blocked_stages(blocked, program.bound, state, program.schedule[i].stage,
                                  program.schedule[end - 1].stage + 1, 1, cancel, values));
      // Only this stretch's new values are divided, by the squared norm the state carries during
      // it.
      for (std::size_t v = measured; v < values.size(); ++v) values[v] /= norm2;
      i = end;
      continue;
    }
    if (cancel != nullptr && cancel->check()) return fail(errors::Interrupted{});
    const TrajectoryProgram::Item& item = program.schedule[i++];
    if (!item.group) {
      const ProgramStep& step = lowered.steps[blocked.stages[item.stage].index];
      const ChannelPlan& plan = program.channels[step.channel];
      // Draw 2k is channel k's own; 2k + 1 is read only when k is the first member of a group.
      apply_channel(lowered.channels[step.channel], plan, step, state, stream.unit_at(2 * step.channel));
      // A general channel leaves the state normalised; a mixture keeps its norm.
      if (!plan.mixture) norm2 = 1.0;
      continue;
    }
    group.clear();
    for (std::uint32_t m = item.first; m < item.first + item.count; ++m) {
      const ProgramStep& step = lowered.steps[blocked.stages[program.group_stages[m]].index];
      group.push_back({&lowered.channels[step.channel], &program.channels[step.channel], &step,
                       stream.unit_at(2 * step.channel)});
    }
    // The basis-state draw is the first member's second draw; each member's operator draw was
    // taken above.
    const double u_basis = stream.unit_at(2 * group.front().step->channel + 1);
    chosen.resize(group.size());
    norm2 = apply_channel_group(group, state, norm2, u_basis, chosen);
    // The state is rescaled only once repeated damping has made its norm tiny; above 2**-200,
    // normalisation waits.
    if (norm2 < kSmallestLazyNorm) {
      rescale(state, norm2);
      norm2 = 1.0;
    }
  }
  return norm2;
}

Status run_trajectories(const BlockedProgram& blocked, std::span<const double> parameters, std::uint64_t count,
                        std::uint64_t seed, unsigned threads, Cancellation* cancel, std::span<double> out) {
  TELM_TRY(check_sizes(blocked, parameters));
  const TrajectoryProgram program(blocked, parameters);
  const std::size_t n_values = blocked.measurements.size();
  return for_each_trajectory(blocked, count, threads, cancel, [&](std::uint64_t index, ComplexBuffer& state) -> Status {
    const CounterStream stream(seed, index);
    std::vector<double> values;
    values.reserve(n_values);
    TELM_TRY(run_one_trajectory(program, state, stream, cancel, values));
    // Once a stop is requested the values are not written, and for_each_trajectory then reports
    // Interrupted.
    if (cancel != nullptr && cancel->requested()) return {};
    // Trajectory i's values fill the row starting at i * n_values.
    std::copy(values.begin(), values.end(), out.begin() + static_cast<std::ptrdiff_t>(index * n_values));
    return {};
  });
}

Status sample_trajectories(const BlockedProgram& blocked, std::span<const double> parameters, std::uint64_t shots,
                           std::uint64_t seed, unsigned threads, Cancellation* cancel, std::span<std::uint64_t> out) {
  TELM_TRY(check_sizes(blocked, parameters));
  const TrajectoryProgram program(blocked, parameters);
  return for_each_trajectory(blocked, shots, threads, cancel, [&](std::uint64_t shot, ComplexBuffer& state) -> Status {
    const CounterStream stream(seed, shot);
    std::vector<double> values;
    // The values are discarded; only the final state and its squared norm are used.
    TELM_ASSIGN_OR_RETURN(const double norm2, run_one_trajectory(program, state, stream, cancel, values));
    // The state is unnormalised here, so passing norm2 makes the draw follow |psi_x|^2 / norm2
    // without rescaling.
    out[shot] = draw_basis_state(state, stream.unit_at(final_draw(blocked)), norm2);
    return {};
  });
}

}  // namespace telm
