#include "trajectories/trajectory_run.hpp"

#include <algorithm>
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
  StatePool(std::size_t states, std::uint64_t len) {
    free_.reserve(states);
    for (std::size_t s = 0; s < states; ++s) {
      buffers_.push_back(ComplexBuffer::uninitialized(len));
      free_.push_back(s);
    }
  }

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
  explicit FirstFailure(std::uint64_t count) : first_(count) {}

  [[nodiscard]] bool before(std::uint64_t index) const { return index < first_.load(std::memory_order_relaxed); }
  void record(std::uint64_t index, Status status) {
    if (status) return;
    std::lock_guard lock(mutex_);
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
  StatePool states(static_cast<std::size_t>(std::max<std::uint64_t>(std::min<std::uint64_t>(threads, count), 1)),
                   len);
  FirstFailure failure(count);
  parallel_for(count, threads, [&](std::uint64_t index) {
    if (!failure.before(index)) return;
    StatePool::Lease lease = states.borrow();
    failure.record(index, trajectory(index, lease.state()));
  }, cancel);
  if (cancel != nullptr && cancel->requested()) return fail(errors::Interrupted{});
  return std::move(failure).status();
}

Status check_sizes(const BlockedProgram& blocked, std::span<const double> parameters) {
  if (parameters.size() < blocked.n_params) {
    return fail(errors::ParameterIndexOutOfRange{.index = blocked.n_params - 1, .length = parameters.size()});
  }
  return {};
}

}  // namespace

TrajectoryProgram::TrajectoryProgram(const BlockedProgram& blocked_, std::span<const double> parameters)
    : blocked(blocked_), bound(bind_gates(blocked_, parameters)) {
  const Program& program = blocked.program;
  channels.resize(program.channels.size());
  for (const ProgramStep& step : program.steps) {
    if (step.kind != ProgramStep::Kind::Channel) continue;
    channels[step.channel] = plan_channel(program.channels[step.channel], step);
  }
}

Status run_one_trajectory(const TrajectoryProgram& program, ComplexBuffer& state, CounterStream& stream,
                          Cancellation* cancel, std::vector<double>& values) {
  const BlockedProgram& blocked = program.blocked;
  std::fill(state.re(), state.re() + state.len(), 0.0);
  std::fill(state.im(), state.im() + state.len(), 0.0);
  state.re()[0] = 1.0;
  std::size_t first = 0;
  const std::size_t n_stages = blocked.stages.size();
  for (std::size_t s = 0; s <= n_stages; ++s) {
    if (s < n_stages && blocked.stages[s].kind != BlockedProgram::Stage::Kind::Channel) continue;
    // The one thread of this trajectory runs the stretch of gates and measurements before the channel.
    TELM_TRY(run_blocked_stages(blocked, program.bound, state, first, s, 1, cancel, values));
    if (s == n_stages) break;
    if (cancel != nullptr && cancel->check()) return fail(errors::Interrupted{});
    const ProgramStep& step = blocked.program.steps[blocked.stages[s].index];
    apply_channel(blocked.program.channels[step.channel], program.channels[step.channel], step, state,
                  stream.next_unit());
    first = s + 1;
  }
  return {};
}

std::uint64_t draw_basis_state(const ComplexBuffer& state, double u) {
  const double* re = state.re();
  const double* im = state.im();
  double cumulative = 0.0;
  std::uint64_t last_nonzero = 0;
  for (std::uint64_t i = 0; i < state.len(); ++i) {
    const double p = re[i] * re[i] + im[i] * im[i];
    if (p == 0.0) continue;
    last_nonzero = i;
    cumulative += p;
    if (u < cumulative) return i;
  }
  return last_nonzero;
}

Status run_trajectories(const BlockedProgram& blocked, std::span<const double> parameters, std::uint64_t count,
                        std::uint64_t seed, unsigned threads, Cancellation* cancel, std::span<double> out) {
  TELM_TRY(check_sizes(blocked, parameters));
  const TrajectoryProgram program(blocked, parameters);
  const std::size_t n_values = blocked.measurements.size();
  return for_each_trajectory(blocked, count, threads, cancel, [&](std::uint64_t index, ComplexBuffer& state) -> Status {
    CounterStream stream(seed, index);
    std::vector<double> values;
    values.reserve(n_values);
    TELM_TRY(run_one_trajectory(program, state, stream, cancel, values));
    if (cancel != nullptr && cancel->requested()) return {};
    std::copy(values.begin(), values.end(), out.begin() + static_cast<std::ptrdiff_t>(index * n_values));
    return {};
  });
}

Status sample_trajectories(const BlockedProgram& blocked, std::span<const double> parameters, std::uint64_t shots,
                           std::uint64_t seed, unsigned threads, Cancellation* cancel, std::span<std::uint64_t> out) {
  TELM_TRY(check_sizes(blocked, parameters));
  const TrajectoryProgram program(blocked, parameters);
  return for_each_trajectory(blocked, shots, threads, cancel, [&](std::uint64_t shot, ComplexBuffer& state) -> Status {
    CounterStream stream(seed, shot);
    std::vector<double> values;
    TELM_TRY(run_one_trajectory(program, state, stream, cancel, values));
    out[shot] = draw_basis_state(state, stream.next_unit());
    return {};
  });
}

}  // namespace telm
