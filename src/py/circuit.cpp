/*
 * Exposes a Python "Circuit" class whose object moves through two phases. In the first phase,
 * add_gate and measure record into a builder. The first call that needs the built circuit (build,
 * run, run_with_state, n_params, debug_instructions or repr) consumes that builder, builds the
 * circuit and lowers it into a program once. Runs then execute the program, either on a fresh
 * all-zero state each time or on a state kept on the object between calls. A separate
 * visualization tree records gates and composite scopes for get_layer, and it can still change
 * after the build.
 */
#include <memory>
#include <optional>
#include <string_view>

#include "core/ascii_case.hpp"
#include "py/binding.hpp"
#include "py/classes.hpp"
#include "py/layer_json.hpp"
#include "core/memory_limit.hpp"
#include "py/results.hpp"
#include "circuit/viz_tree.hpp"

#include "circuit/builder.hpp"
#include "circuit/circuit.hpp"
#include "circuit/executor.hpp"
#include "circuit/program.hpp"
#include "gates/catalogue_gates.hpp"
#include "statevector/observables.hpp"
#include "statevector/statevector.hpp"

namespace telm::py {
namespace {

// The fields follow the phases: builder is set until the first build, and circuit and program are
// set from then on. The system and visualization tree live for the whole object.
struct PyCircuit {
  static constexpr const char* kPythonName = "Circuit";
  SystemDescription system;
  // Only add_gate and the composite methods write to this tree; measurements never appear in it.
  VizTree viz_nodes;
  std::optional<CircuitBuilder> builder;  // building phase
  std::optional<Circuit> circuit;         // built phase
  std::optional<Program> program;         // the built circuit lowered once; points into `circuit`
  std::optional<StateVector> state;       // kept between run_with_state calls
};

// The build step shared by every call that needs the built circuit; nullptr when it raised.
const Circuit* ensure_built(PyCircuit& self) {
  // Once a circuit exists it is returned as is, so every later build-needing call reuses the same
  // circuit and program.
  if (!self.circuit) {
    // This ValueError is reached only when neither a builder nor a circuit is present.
    if (!self.builder) {
      raise(PyExc_ValueError, "circuit already built");
      return nullptr;
    }
    // build() consumes the builder as an rvalue. The optional is cleared before building, so
    // afterwards only the circuit carries the content.
    CircuitBuilder builder = std::move(*self.builder);
    self.builder.reset();
    self.circuit.emplace(std::move(builder).build());
    // The program is lowered right after the build, so whenever circuit is set, program is too.
    // Callers dereference self.program after ensure_built without checking it.
    self.program.emplace(lower(*self.circuit));
  }
  return &*self.circuit;
}

// A fresh all-zero state, or nothing with MemoryError when it cannot be stored (refused before
// allocating, see fits_in_memory).
std::optional<StateVector> fresh_state(const SystemDescription& system) {
  // Each amplitude is two doubles, i.e. 16 bytes. For example, a dimension of 2^30 asks
  // fits_in_memory about 16 GiB before anything is allocated.
  const std::uint64_t dim = system.total_dim();
  if (!fits_in_memory(dim, 2 * sizeof(double))) {
    PyErr_Format(PyExc_MemoryError, "a state vector of %llu amplitudes does not fit in memory",
                 static_cast<unsigned long long>(dim));
    return std::nullopt;
  }
  return StateVector(system);
}

// Converts run results into a dict from label to value. If a key, a value or an insertion fails,
// it returns nullptr with the Python error set, and the partly filled dict is released by PyRef.
// When a label repeats, the later value overwrites the earlier one.
PyObject* results_dict(const CircuitResults& results) {
  PyRef dict = PyRef::steal(PyDict_New());
  if (!dict) return nullptr;
  for (const auto& [label, value] : results) {
    PyRef key = PyRef::steal(to_python(std::string_view(label)));
    PyRef item = PyRef::steal(to_python(value));
    if (!key || !item || PyDict_SetItem(dict.get(), key.get(), item.get()) < 0) return nullptr;
  }
  return dict.release();
}

PyObject* run_on(const Program& program, StateVector& state, const std::vector<double>& parameters) {
  // Runs the handlers of pending signals (Ctrl-C), with the interpreter lock held, whenever the
  // run asks; a handler that raises, as the default SIGINT handler does, stops the run with its
  // exception.
  Cancellation on_signals;
  on_signals.poll = [] { return PyErr_CheckSignals() != 0; };
  on_signals.poll_every_ns = 0;
  // The cancellation is a local, so it is attached only for this call and detached right after the
  // run. Without the detach, a kept state from run_with_state would hold a pointer to a dead
  // object.
  state.set_cancellation(&on_signals);
  Result<CircuitResults> results = run_program(program, state, parameters, &on_signals);
  state.set_cancellation(nullptr);
  if (!results) {
    // An interruption with a Python exception already pending (raised by a signal handler)
    // propagates that exception instead of replacing it with map_err's RuntimeError.
    if (results.error().kind() == ErrorKind::Interrupted && PyErr_Occurred()) return nullptr;
    return map_err(results.error());
  }
  return results_dict(*results);
}

// n_params of the built circuit as a Python int (an index of 2^64 - 1 needs 2^64).
PyObject* n_params_of(const Circuit& circuit) {
  // The count is empty only when it cannot fit in 64 bits. The sum is then done with Python ints,
  // e.g. a largest index of 18446744073709551615 gives 18446744073709551616.
  if (std::optional<std::uint64_t> count = circuit.n_params()) return to_python(*count);
  PyRef largest = PyRef::steal(to_python(*circuit.max_param_index()));
  PyRef one = PyRef::steal(PyLong_FromLong(1));
  if (!largest || !one) return nullptr;
  return PyNumber_Add(largest.get(), one.get());
}

// --- construction, gates and measurements ---

constexpr Param kConstructorParams[] = {
    {.name = "system", .kind = ArgKind::Instance, .instance_type = system_spec_type}};
constexpr auto kConstructor =
    constructor<PyCircuit, kConstructorParams>([](PyTypeObject* type, PyObject* system_spec) -> PyObject* {
      // The description is copied into the object; both the builder and later fresh states are
      // made from it. Circuit, program and state start empty.
      const SystemDescription& system = system_description_of(system_spec);
      PyCircuit circuit{system, VizTree(), CircuitBuilder(system), std::nullopt, std::nullopt, std::nullopt};
      return new_instance(type, std::move(circuit));
    });

constexpr Param kAddGateParams[] = {
    {"gate", ArgKind::Text}, {"targets", ArgKind::UIntSequence}, {"param_index", ArgKind::OptionalUInt, kNone}};
constexpr auto kAddGate = method<kAddGateParams>(
    "add_gate", BorrowMode::Exclusive,
    [](PyCircuit& self, const std::string& gate, const std::vector<std::uint64_t>& targets,
       std::optional<std::uint64_t> param_index) -> PyObject* {
      // Gates can be added only before the first build, including a build triggered indirectly by
      // n_params or repr.
      if (!self.builder) return raise(PyExc_ValueError, "circuit already built; cannot add gates");
      // Gate names match case-insensitively. The lookup uses the lower-case name, while the
      // visualization node uses the upper-case name.
      const std::string name = ascii_lower(gate);
      const gates::GateRow* row = gates::find_gate(name, gates::kNativeModule);
      if (row == nullptr) {
        return raise(PyExc_ValueError, "unsupported gate '" + name + "'. Use available_gates() to list supported gates.");
      }
      if (row->n_angles > 0 && !param_index) {
        return raise(PyExc_ValueError, "param_index is required for gate '" + name + "'");
      }
      // param_index.value_or(0) passes 0 when no index was given, which only happens for gates
      // without angles because of the check above.
      if (Status added = self.builder->apply_operator(make_gate(*row, param_index.value_or(0)), targets); !added) return map_err(added.error());
      // The node is added only after the builder accepted the gate, so a rejected gate leaves the
      // tree unchanged.
      self.viz_nodes.add_gate(ascii_upper(gate), targets);
      return none();
    });

constexpr Param kMeasureParams[] = {
    {"label", ArgKind::Text}, {"observable", ArgKind::Text}, {"targets", ArgKind::UIntSequence}};
constexpr auto kMeasure = method<kMeasureParams>(
    "measure", BorrowMode::Exclusive,
    [](PyCircuit& self, const std::string& label, const std::string& observable,
       const std::vector<std::uint64_t>& targets) -> PyObject* {
      if (!self.builder) return raise(PyExc_ValueError, "circuit already built; cannot add measurements");
      const std::string name = ascii_lower(observable);
      const gates::ObservableRow* row = gates::find_observable(name, gates::kNativeModule);
      if (row == nullptr) {
        return raise(PyExc_ValueError, "unsupported observable '" + name +
                                           "'. Use available_observables() to list supported observables.");
      }
      // The label is passed as given, without case folding, while the observable name is matched
      // case-insensitively.
      Status added = self.builder->measure_expectation(label, make_observable(row->pauli), targets);
      if (!added) return map_err(added.error());
      return none();
    });

// --- build and run ---

constexpr auto kBuild = method("build", BorrowMode::Exclusive, [](PyCircuit& self) -> PyObject* {
  // Building again after a successful build is a no-op that returns None.
  return ensure_built(self) != nullptr ? none() : nullptr;
});

constexpr Param kParametersParams[] = {{"parameters", ArgKind::FloatSequence}};
constexpr auto kRun = method<kParametersParams>(
    "run", BorrowMode::Exclusive, [](PyCircuit& self, const std::vector<double>& parameters) -> PyObject* {
      if (ensure_built(self) == nullptr) return nullptr;
      // Each run starts from a new all-zero state, and that state is dropped when the call
      // returns.
      std::optional<StateVector> state = fresh_state(self.system);
      if (!state) return nullptr;
      return run_on(*self.program, *state, parameters);
    });

constexpr auto kRunWithState = method<kParametersParams>(
    "run_with_state", BorrowMode::Exclusive, [](PyCircuit& self, const std::vector<double>& parameters) -> PyObject* {
      if (ensure_built(self) == nullptr) return nullptr;
      // A state is created on the first call, or after a reset_state whose allocation failed.
      // Otherwise the run continues from whatever state the previous run left.
      if (!self.state) {
        std::optional<StateVector> state = fresh_state(self.system);
        if (!state) return nullptr;
        self.state = std::move(state);
      }
      return run_on(*self.program, *self.state, parameters);
    });

constexpr auto kResetState = method("reset_state", BorrowMode::Exclusive, [](PyCircuit& self) -> PyObject* {
  // The old state goes first so that the two never need memory at once; if the new one
  // cannot be made, the object is left without a kept state and makes one on the next run.
  self.state.reset();
  // On failure the optional stays empty, with the MemoryError from fresh_state set.
  self.state = fresh_state(self.system);
  return self.state ? none() : nullptr;
});

constexpr auto kNParams = method("n_params", BorrowMode::Exclusive, [](PyCircuit& self) -> PyObject* {
  // Asking for the count builds the circuit, so add_gate and measure fail afterwards.
  const Circuit* circuit = ensure_built(self);
  return circuit != nullptr ? n_params_of(*circuit) : nullptr;
});

constexpr auto kDebugInstructions =
    method("debug_instructions", BorrowMode::Exclusive, [](PyCircuit& self) -> PyObject* {
      const Circuit* circuit = ensure_built(self);
      if (circuit == nullptr) return nullptr;
      const std::vector<std::string> texts = circuit->debug_texts();
      // The views point into texts, which stays alive until list_of has made its Python strings.
      std::vector<std::string_view> views(texts.begin(), texts.end());
      return list_of<std::string_view>(views);
    });

// --- composites and layers ---

constexpr Param kEnterCompositeParams[] = {{"name", ArgKind::Text}, {"targets", ArgKind::UIntSequence}};
constexpr auto kEnterComposite = method<kEnterCompositeParams>(
    "enter_composite", BorrowMode::Exclusive,
    [](PyCircuit& self, const std::string& name, const std::vector<std::uint64_t>& targets) {
      // Only the visualization tree is touched, not the builder, so this works before and after
      // the build.
      self.viz_nodes.enter_composite(name, targets);
      return none();
    });

constexpr auto kExitComposite = method("exit_composite", BorrowMode::Exclusive, [](PyCircuit& self) {
  self.viz_nodes.exit_composite();
  return none();
});

constexpr Param kGetLayerParams[] = {{"node_id", ArgKind::UInt}};
constexpr auto kGetLayer = method<kGetLayerParams>(
    "get_layer", BorrowMode::Shared, [](PyCircuit& self, std::uint64_t id) -> PyObject* {
      // The id is checked against the tree size before layer_json runs. An error text from
      // layer_json becomes a RuntimeError.
      if (id >= self.viz_nodes.size()) return raise(PyExc_ValueError, "Invalid visualization node ID");
      std::expected<std::string, std::string> json = layer_json(self.viz_nodes, id);
      if (!json) return raise(PyExc_RuntimeError, json.error());
      return to_python(std::string_view(*json));
    });

// The representation builds the circuit; a failing n_params shows as 0.
PyObject* render(PyCircuit& self) {
  const Circuit* circuit = ensure_built(self);
  // When the build failed, stealing nullptr leaves n_params empty, which falls into the fallback
  // below.
  PyRef n_params = PyRef::steal(circuit != nullptr ? n_params_of(*circuit) : nullptr);
  if (!n_params) {
    // Whatever error the build or count set is discarded so that repr itself does not raise. A
    // system of 3 subsystems then shows "Circuit(n_subsystems=3, n_params=0)".
    PyErr_Clear();
    n_params = PyRef::steal(PyLong_FromLong(0));
    if (!n_params) return nullptr;
  }
  return PyUnicode_FromFormat("Circuit(n_subsystems=%llu, n_params=%S)",
                              static_cast<unsigned long long>(self.system.n_subsystems()), n_params.get());
}

// Exclusive: the representation may build the circuit.
constexpr auto kRepr = repr(BorrowMode::Exclusive, render);

}  // namespace

// The class is made from PyCircuit and the listed declarations, with the constructor, repr and
// every method above.
PyTypeObject* circuit_type() {
  return class_type<PyCircuit, kConstructor, kRepr, kAddGate, kMeasure, kBuild, kRun, kRunWithState, kResetState,
                    kNParams, kDebugInstructions, kEnterComposite, kExitComposite, kGetLayer>();
}

}  // namespace telm::py
