/*
 * Wraps a CircuitSession, held through a unique_ptr, for Python. The builder calls (gate, unitary,
 * measure, channel, readout_error) turn Python values into the session's types and pass them on,
 * and unwrap raises any refusal. records() reads the session's requests back in the tuple shapes
 * those calls take. Each run method resolves its thread count with the interpreter lock held, runs
 * the session through run_released, and turns the result into numpy arrays or a dict keyed by
 * label. bind_circuit registers the class, plus a module function `gates` that lists the rows of
 * the gate table.
 */
#include <complex>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <nanobind/ndarray.h>
#include <nanobind/stl/complex.h>
#include <nanobind/stl/optional.h>
#include <nanobind/stl/pair.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/tuple.h>
#include <nanobind/stl/vector.h>

#include "bindings.hpp"
#include "session/session.hpp"
#include "errors.hpp"
#include "gates/gate_table.hpp"
#include "mps_chain.hpp"
#include "numpy_buffer.hpp"
#include "run_control.hpp"

namespace nb = nanobind;

// telm._engine.Circuit: the values of telm.Circuit's calls converted for the library's
// CircuitSession (circuit/session.hpp), which holds the circuit, checks and runs it.
namespace telm::engine {
namespace {

// An angle as Python hands it over: a constant and (parameter index, coefficient) terms.
using PyAngle = std::pair<double, std::vector<std::pair<std::uint64_t, double>>>;
// A Hamiltonian term: coefficient, Pauli letters, the qubits they act on.
using PyTerm = std::tuple<double, std::string, std::vector<std::uint64_t>>;
using ParamArray = nb::ndarray<const double, nb::ndim<1>, nb::c_contig, nb::device::cpu>;
using ParamRows = nb::ndarray<const double, nb::ndim<2>, nb::c_contig, nb::device::cpu>;
using MatrixArray = nb::ndarray<const std::complex<double>, nb::ndim<2>, nb::c_contig, nb::device::cpu>;

// The constant is kept, and each (index, coefficient) pair becomes one AngleTerm, in order: (0.5,
// [(2, 1.0)]) gives constant 0.5 and one term naming parameter 2 with coefficient 1.0.
UserAngle from_python(const PyAngle& angle) {
  UserAngle out{angle.first, {}};
  for (const auto& [index, coefficient] : angle.second) out.terms.push_back(AngleTerm{index, coefficient});
  return out;
}
// The inverse of from_python, so records() returns angles in the same shape gate() accepts.
PyAngle to_python(const UserAngle& angle) {
  PyAngle out{angle.constant, {}};
  for (const AngleTerm& term : angle.terms) out.second.emplace_back(term.param_index, term.coefficient);
  return out;
}

// The span points into the numpy buffer rather than a copy, so it is valid only while `parameters`
// is alive; each caller keeps it alive for the whole call.
std::span<const double> values_of(const ParamArray& parameters) { return {parameters.data(), parameters.shape(0)}; }
// The data pointer, the row count shape(0) and the row length shape(1); c_contig guarantees that
// row r starts at data + r * shape(1).
ParameterRows rows_of(const ParamRows& parameters) {
  return {parameters.data(), parameters.shape(0), parameters.shape(1)};
}

// Runs `call` (a session run taking the cancellation last) without the interpreter lock, with
// Ctrl-C reaching it, and returns its value; a stop raises the handler's exception, a failure
// its error.
template <class Call>
auto run_released(Call call) {
  SignalCancellation cancel;
  // The result is held in an optional because it is produced inside the released scope but must
  // outlive it, and its type need not be default-constructible.
  std::optional<decltype(call(cancel.get()))> result;
  {
    // The lock is released only inside this block. The release guard's destructor takes the lock
    // back before raise_if_stopped and unwrap run, and both of those may raise Python exceptions.
    nb::gil_scoped_release released;
    result.emplace(call(cancel.get()));
  }
  // This check comes before unwrap, so an interrupted run raises the signal handler's exception
  // rather than whatever error the session returned.
  cancel.raise_if_stopped();
  return unwrap(std::move(*result));
}

// Measured values as a dict by label; labels keep their length, NUL characters included.
nb::dict labelled(const std::vector<std::pair<std::string, double>>& measured) {
  nb::dict out;
  // Building the str from data and size keeps embedded NULs. A label that appears twice keeps only
  // its last value, because each assignment overwrites the one before.
  for (const auto& [label, value] : measured) out[nb::str(label.data(), label.size())] = value;
  return out;
}

// The Python-facing circuit. Every call forwards to session_, and no other state is held.
class EngineCircuit {
 public:
  // When create fails, unwrap throws inside the initializer, so no EngineCircuit exists without a
  // session.
  EngineCircuit(std::uint64_t n_qubits, bool optimize, std::int64_t fusion)
      : session_(unwrap(CircuitSession::create(n_qubits, optimize, fusion))) {}

  std::uint64_t n_qubits() const { return session_->n_qubits(); }
  bool optimize() const { return session_->optimize(); }
  std::int64_t fusion() const { return session_->fusion(); }
  std::uint64_t n_params() { return session_->n_params(); }
  std::vector<std::string> labels() { return session_->labels(); }

  // Angles are converted one by one in their given order; the name goes to the session unchanged.
  void gate(const std::string& name, std::vector<std::uint64_t> targets, const std::vector<PyAngle>& angles) {
    std::vector<UserAngle> converted;
    for (const PyAngle& angle : angles) converted.push_back(from_python(angle));
    unwrap(session_->add_gate(name, std::move(targets), std::move(converted)));
  }

  // Entries are copied in row-major order, which c_contig guarantees, and converted to the
  // library's Complex type. The two dimensions are passed separately from the flat list.
  void unitary(MatrixArray matrix, std::vector<std::uint64_t> targets) {
    std::vector<Complex> entries(matrix.size());
    for (std::size_t i = 0; i < entries.size(); ++i) entries[i] = from_std(matrix.data()[i]);
    unwrap(session_->add_unitary(entries, matrix.shape(0), matrix.shape(1), std::move(targets)));
  }

  void measure(std::string label, const std::vector<PyTerm>& terms) {
    std::vector<HamiltonianTerm> converted;
    // Each (coefficient, letters, targets) tuple is unpacked and copied field by field into a
    // HamiltonianTerm.
    for (const auto& [coefficient, letters, targets] : terms) converted.push_back({coefficient, letters, targets});
    unwrap(session_->add_measurement(std::move(label), std::move(converted)));
  }

  // `kraus`: square matrices, read by name "kraus" only.
  void channel(const std::string& name, const std::vector<double>& strengths, const std::vector<MatrixArray>& kraus,
               std::vector<std::uint64_t> targets) {
    std::vector<ComplexMatrix> operators;
    for (const MatrixArray& k : kraus) {
      // A matrix of another shape keeps no entries, and the channel's shape check refuses it.
      ComplexMatrix m;
      m.dim = k.shape(0);
      if (k.shape(0) == k.shape(1) && k.shape(0) <= 4) {
        // For a square k x k input, size() is k*k, so a 2 x 2 operator stores 4 entries,
        // row-major.
        for (std::size_t i = 0; i < k.size(); ++i) m.data.push_back(from_std(k.data()[i]));
      }
      operators.push_back(std::move(m));
    }
    // The count is read before the targets are moved: argument evaluation order is unspecified.
    const std::uint64_t n_targets = targets.size();
    unwrap(session_->add_channel(make_channel(name, strengths, n_targets, std::move(operators)), std::move(targets)));
  }

  void readout_error(std::uint64_t qubit, double p01, double p10) {
    unwrap(session_->add_readout_error(qubit, p01, p10));
  }

  bool noisy() { return session_->noisy(); }

  // The requests in order, as (kind, ...) tuples that replay them: pickling's state.
  nb::list records() {
    nb::list out;
    // One tuple per record, in the session's order, with the kind string first, so replaying the
    // tuples through the matching methods repeats the requests.
    for (const SessionRecord& record : session_->records()) {
      if (const auto* gate = std::get_if<GateRecord>(&record)) {
        std::vector<PyAngle> angles;
        for (const UserAngle& angle : gate->angles) angles.push_back(to_python(angle));
        out.append(nb::make_tuple("gate", std::string(gate->row->name()), gate->targets, angles));
      } else if (const auto* unitary = std::get_if<UnitaryRecord>(&record)) {
        // The unitary goes out as a flat list of complex entries, without its shape.
        std::vector<std::complex<double>> entries;
        for (const Complex& z : unitary->matrix.data) entries.push_back(to_std(z));
        out.append(nb::make_tuple("unitary", unitary->targets, entries));
      } else if (const auto* channel = std::get_if<ChannelRecord>(&record)) {
        std::vector<std::vector<std::complex<double>>> kraus;
        // Kraus operators are written out only for a channel named "kraus"; any other channel gets
        // an empty list next to its name and strengths.
        if (channel->channel->name == "kraus") {
          for (const ComplexMatrix& k : channel->channel->kraus) {
            kraus.emplace_back();
            for (const Complex& z : k.data) kraus.back().push_back(to_std(z));
          }
        }
        out.append(nb::make_tuple("channel", channel->channel->name, channel->channel->strengths, kraus,
                                  channel->targets));
      } else if (const auto* readout = std::get_if<ReadoutRecord>(&record)) {
        out.append(nb::make_tuple("readout", readout->qubit, readout->p01, readout->p10));
      } else {
        // Every record not matched by the branches above is read as a MeasureRecord; std::get
        // throws bad_variant_access if it holds anything else.
        const auto& measure = std::get<MeasureRecord>(record);
        std::vector<PyTerm> terms;
        for (const HamiltonianTerm& term : measure.terms) {
          terms.emplace_back(term.coefficient, term.letters, term.targets);
        }
        out.append(nb::make_tuple("measure", measure.label, terms));
      }
    }
    return out;
  }

  nb::dict run(ParamArray parameters, std::optional<std::int64_t> threads) {
    // The thread count is resolved here, while the lock is still held and before run_released
    // releases it.
    const unsigned n_threads = resolve_threads(threads);
    // The lambda captures `parameters` by reference, so the session reads the numpy buffer while
    // the lock is released.
    return labelled(run_released([&](Cancellation* cancel) {
      return session_->run(values_of(parameters), n_threads, cancel);
    }));
  }

  // One row of measured values, in label order, per row of `parameters`.
  nb::ndarray<nb::numpy, double, nb::ndim<2>> run_batch(ParamRows parameters, std::optional<std::int64_t> threads) {
    const unsigned n_threads = resolve_threads(threads);
    // Each row of `parameters` yields one row of results: B rows and K labels give a (B, K) array.
    AlignedArray<double> out = run_released([&](Cancellation* cancel) {
      return session_->run_batch(rows_of(parameters), n_threads, cancel);
    });
    // The aligned buffer is moved into the numpy array rather than copied here.
    return to_numpy<double, 2>(std::move(out));
  }

  nb::ndarray<nb::numpy, std::complex<double>, nb::ndim<1>> statevector(ParamArray parameters,
                                                                        std::optional<std::int64_t> threads) {
    const unsigned n_threads = resolve_threads(threads);
    AlignedArray<std::complex<double>> out = run_released([&](Cancellation* cancel) {
      return session_->statevector(values_of(parameters), n_threads, cancel);
    });
    // The amplitudes of the final state for one row of parameters, as a 1-d complex array.
    return to_numpy<std::complex<double>, 1>(std::move(out));
  }

  nb::ndarray<nb::numpy, double, nb::ndim<1>> probabilities(ParamArray parameters,
                                                             std::optional<std::vector<std::uint64_t>> targets,
                                                             std::optional<std::int64_t> threads) {
    const unsigned n_threads = resolve_threads(threads);
    AlignedArray<double> out = run_released([&](Cancellation* cancel) {
      // `targets` is moved into the session; None reaches it as an empty optional.
      return session_->probabilities(values_of(parameters), std::move(targets), n_threads, cancel);
    });
    return to_numpy<double, 1>(std::move(out));
  }

  // The measurements on a chain of qubits instead of a state vector (chi_max, cutoff and svd as
  // telm.MPS takes them).
  nb::dict run_mps(ParamArray parameters, std::uint64_t chi_max, double cutoff, const std::string& svd) {
    // The chain is built with the lock held, before the run starts. This run takes no thread
    // count.
    Mps chain = zero_chain(session_->n_qubits(), chi_max, cutoff, svd);
    return labelled(run_released([&](Cancellation* cancel) {
      return session_->run_on_chain(values_of(parameters), chain, cancel);
    }));
  }

  // The values (K,) and their derivatives (K, P) by the P = len(parameters) entries.
  nb::tuple value_and_jacobian(ParamArray parameters, std::optional<std::int64_t> threads) {
    const unsigned n_threads = resolve_threads(threads);
    ValuesAndDerivatives out = run_released([&](Cancellation* cancel) {
      return session_->value_and_jacobian(values_of(parameters), n_threads, cancel);
    });
    // The two parts are converted separately: K = 2 labels and P = 3 parameters give arrays of
    // shape (2,) and (2, 3).
    return nb::make_tuple(to_numpy<double, 1>(std::move(out.values)), to_numpy<double, 2>(std::move(out.jacobian)));
  }

  // The Jacobians (B, K, P) for the B rows of `parameters`.
  nb::ndarray<nb::numpy, double, nb::ndim<3>> jacobian_batch(ParamRows parameters, std::optional<std::int64_t> threads) {
    const unsigned n_threads = resolve_threads(threads);
    AlignedArray<double> out = run_released([&](Cancellation* cancel) {
      // A flat buffer, converted to the (B, K, P) shape given above.
      return session_->jacobian_batch(rows_of(parameters), n_threads, cancel);
    });
    return to_numpy<double, 3>(std::move(out));
  }

  // Density-matrix runs: the same arguments and results as the state-vector runs above, on the
  // circuit's density matrix (noisy or not).
  nb::dict run_density(ParamArray parameters, std::optional<std::int64_t> threads) {
    const unsigned n_threads = resolve_threads(threads);
    return labelled(run_released([&](Cancellation* cancel) {
      // Same flow as run(), but through the session's density-matrix path.
      return session_->run_density(values_of(parameters), n_threads, cancel);
    }));
  }
  nb::ndarray<nb::numpy, double, nb::ndim<2>> run_batch_density(ParamRows parameters,
                                                                std::optional<std::int64_t> threads) {
    const unsigned n_threads = resolve_threads(threads);
    AlignedArray<double> out = run_released([&](Cancellation* cancel) {
      return session_->run_batch_density(rows_of(parameters), n_threads, cancel);
    });
    return to_numpy<double, 2>(std::move(out));
  }
  // (2**n, 2**n), qubit 0 the most significant bit of a row or column index.
  nb::ndarray<nb::numpy, std::complex<double>, nb::ndim<2>> density_matrix(ParamArray parameters,
                                                                           std::optional<std::int64_t> threads) {
    const unsigned n_threads = resolve_threads(threads);
    AlignedArray<std::complex<double>> out = run_released([&](Cancellation* cancel) {
      // The buffer is moved into the numpy array; its layout is given by the comment above.
      return session_->density_matrix(values_of(parameters), n_threads, cancel);
    });
    return to_numpy<std::complex<double>, 2>(std::move(out));
  }
  nb::ndarray<nb::numpy, double, nb::ndim<1>> probabilities_density(ParamArray parameters,
                                                                     std::optional<std::vector<std::uint64_t>> targets,
                                                                     std::optional<std::int64_t> threads) {
    const unsigned n_threads = resolve_threads(threads);
    AlignedArray<double> out = run_released([&](Cancellation* cancel) {
      // As in probabilities(), `targets` is moved and None stays an empty optional.
      return session_->probabilities_density(values_of(parameters), std::move(targets), n_threads, cancel);
    });
    return to_numpy<double, 1>(std::move(out));
  }
  nb::tuple value_and_jacobian_density(ParamArray parameters, std::optional<std::int64_t> threads) {
    const unsigned n_threads = resolve_threads(threads);
    ValuesAndDerivatives out = run_released([&](Cancellation* cancel) {
      // As in value_and_jacobian, values and Jacobian go out as two separate arrays.
      return session_->value_and_jacobian_density(values_of(parameters), n_threads, cancel);
    });
    return nb::make_tuple(to_numpy<double, 1>(std::move(out.values)), to_numpy<double, 2>(std::move(out.jacobian)));
  }
  nb::ndarray<nb::numpy, double, nb::ndim<3>> jacobian_batch_density(ParamRows parameters,
                                                                     std::optional<std::int64_t> threads) {
    const unsigned n_threads = resolve_threads(threads);
    AlignedArray<double> out = run_released([&](Cancellation* cancel) {
      // Flat results turned into the (B, K, P) numpy array, as in jacobian_batch.
      return session_->jacobian_batch_density(rows_of(parameters), n_threads, cancel);
    });
    return to_numpy<double, 3>(std::move(out));
  }

  // Trajectory runs
  // Sampled trajectories of a noisy circuit, trajectory i drawn from stream i of
  // `seed`, whatever the count of trajectories and threads.
  // (trajectories, K): row i is trajectory i's values.
  nb::ndarray<nb::numpy, double, nb::ndim<2>> run_trajectories(ParamArray parameters, std::uint64_t trajectories,
                                                               std::uint64_t seed,
                                                               std::optional<std::int64_t> threads) {
    const unsigned n_threads = resolve_threads(threads);
    AlignedArray<double> out = run_released([&](Cancellation* cancel) {
      // `seed` and `trajectories` go to the session unchanged; the thread count only splits the
      // work.
      return session_->run_trajectories(values_of(parameters), trajectories, seed, n_threads, cancel);
    });
    return to_numpy<double, 2>(std::move(out));
  }

  // (B, K): each row's mean over its trajectories.
  nb::ndarray<nb::numpy, double, nb::ndim<2>> run_batch_trajectories(ParamRows parameters, std::uint64_t trajectories,
                                                                     std::uint64_t seed,
                                                                     std::optional<std::int64_t> threads) {
    const unsigned n_threads = resolve_threads(threads);
    AlignedArray<double> out = run_released([&](Cancellation* cancel) {
      // The same seed is passed for every row.
      return session_->run_batch_trajectories(rows_of(parameters), trajectories, seed, n_threads, cancel);
    });
    return to_numpy<double, 2>(std::move(out));
  }

  // (shots,): the basis state of each shot's trajectory, qubit 0 most significant.
  nb::ndarray<nb::numpy, std::uint64_t, nb::ndim<1>> sample_trajectories(ParamArray parameters, std::uint64_t shots,
                                                                         std::uint64_t seed,
                                                                         std::optional<std::int64_t> threads) {
    const unsigned n_threads = resolve_threads(threads);
    AlignedArray<std::uint64_t> out = run_released([&](Cancellation* cancel) {
      // One unsigned 64-bit basis index per shot.
      return session_->sample_trajectories(values_of(parameters), shots, seed, n_threads, cancel);
    });
    return to_numpy<std::uint64_t, 1>(std::move(out));
  }

 private:
  std::unique_ptr<CircuitSession> session_;
};

}  // namespace

void bind_circuit(nb::module_& m) {
  // channel and readout_error are bound without argument names, so they accept positional
  // arguments only. `.none()` lets threads and targets be None, which arrives as an empty
  // optional.
  nb::class_<EngineCircuit>(m, "Circuit")
      .def(nb::init<std::uint64_t, bool, std::int64_t>(), nb::arg("n_qubits"), nb::arg("optimize") = true,
           nb::arg("fusion") = 0)
      .def_prop_ro("n_qubits", &EngineCircuit::n_qubits)
      .def_prop_ro("optimize", &EngineCircuit::optimize)
      .def_prop_ro("fusion", &EngineCircuit::fusion)
      .def_prop_ro("n_params", &EngineCircuit::n_params)
      .def_prop_ro("labels", &EngineCircuit::labels)
      .def("gate", &EngineCircuit::gate, nb::arg("name"), nb::arg("targets"), nb::arg("angles"))
      .def("unitary", &EngineCircuit::unitary, nb::arg("matrix"), nb::arg("targets"))
      .def("measure", &EngineCircuit::measure, nb::arg("label"), nb::arg("terms"))
      .def("records", &EngineCircuit::records)
      .def("channel", &EngineCircuit::channel)
      .def("readout_error", &EngineCircuit::readout_error)
      .def_prop_ro("noisy", &EngineCircuit::noisy)
      .def("run", &EngineCircuit::run, nb::arg("parameters"), nb::arg("threads").none())
      .def("run_batch", &EngineCircuit::run_batch, nb::arg("parameters"), nb::arg("threads").none())
      .def("statevector", &EngineCircuit::statevector, nb::arg("parameters"), nb::arg("threads").none())
      .def("probabilities", &EngineCircuit::probabilities, nb::arg("parameters"), nb::arg("targets").none(),
           nb::arg("threads").none())
      .def("run_mps", &EngineCircuit::run_mps, nb::arg("parameters"), nb::arg("chi_max"), nb::arg("cutoff"),
           nb::arg("svd"))
      .def("value_and_jacobian", &EngineCircuit::value_and_jacobian, nb::arg("parameters"), nb::arg("threads").none())
      .def("jacobian_batch", &EngineCircuit::jacobian_batch, nb::arg("parameters"), nb::arg("threads").none())
      // Density-matrix runs
      .def("run_density", &EngineCircuit::run_density, nb::arg("parameters"), nb::arg("threads").none())
      .def("run_batch_density", &EngineCircuit::run_batch_density, nb::arg("parameters"), nb::arg("threads").none())
      .def("density_matrix", &EngineCircuit::density_matrix, nb::arg("parameters"), nb::arg("threads").none())
      .def("probabilities_density", &EngineCircuit::probabilities_density, nb::arg("parameters"),
           nb::arg("targets").none(), nb::arg("threads").none())
      .def("value_and_jacobian_density", &EngineCircuit::value_and_jacobian_density, nb::arg("parameters"),
           nb::arg("threads").none())
      .def("jacobian_batch_density", &EngineCircuit::jacobian_batch_density, nb::arg("parameters"),
           nb::arg("threads").none())
      // Trajectory runs
      .def("run_trajectories", &EngineCircuit::run_trajectories, nb::arg("parameters"), nb::arg("trajectories"),
           nb::arg("seed"), nb::arg("threads").none())
      .def("run_batch_trajectories", &EngineCircuit::run_batch_trajectories, nb::arg("parameters"),
           nb::arg("trajectories"), nb::arg("seed"), nb::arg("threads").none())
      .def("sample_trajectories", &EngineCircuit::sample_trajectories, nb::arg("parameters"), nb::arg("shots"),
           nb::arg("seed"), nb::arg("threads").none());

  // The package's gates: (names, canonical first; number of targets; number of angles).
  m.def("gates", [] {
    // A row is kept only if it belongs to kPackage. Empty entries in row.names are skipped, so
    // each list holds only the names the row actually has.
    std::vector<std::tuple<std::vector<std::string>, int, int>> rows;
    for (const gates::GateRow& row : gates::kGateTable) {
      if (!row.in(gates::kPackage)) continue;
      std::vector<std::string> names;
      for (std::string_view name : row.names) {
        if (!name.empty()) names.emplace_back(name);
      }
      rows.emplace_back(std::move(names), row.n_targets, row.n_angles);
    }
    return rows;
  });
}

}  // namespace telm::engine
