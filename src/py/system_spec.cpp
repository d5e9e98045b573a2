#include "py/binding.hpp"
#include "py/classes.hpp"
#include "py/results.hpp"

#include "core/system_description.hpp"

namespace telm::py {
namespace {

struct PySystemSpec {
  static constexpr const char* kPythonName = "SystemSpec";
  SystemDescription description;
};

PyObject* wrap(Result<SystemDescription> description) {
  if (!description) return map_err(description.error());
  PyTypeObject* type = system_spec_type();
  if (type == nullptr) return nullptr;
  return new_instance(type, PySystemSpec{std::move(*description)});
}

constexpr Param kDimsParams[] = {{"dims", ArgKind::UIntSequence}};
constexpr auto kConstructor = constructor<PySystemSpec, kDimsParams>(
    [](PyTypeObject*, const std::vector<std::uint64_t>& dims) { return wrap(SystemDescription::from_dims(dims)); });

constexpr Param kFromQubitsParams[] = {{"n_qubits", ArgKind::UInt}};
constexpr auto kFromQubits = static_method<PySystemSpec, kFromQubitsParams>(
    "from_qubits", [](std::uint64_t n_qubits) { return wrap(SystemDescription::from_qubits(n_qubits)); });

constexpr auto kDims = method("dims", BorrowMode::Shared, [](PySystemSpec& self) {
  const std::vector<std::uint64_t> dims = self.description.dims();
  return list_of<std::uint64_t>(dims);
});

constexpr auto kNSubsystems = method("n_subsystems", BorrowMode::Shared,
                                     [](PySystemSpec& self) { return to_python(self.description.n_subsystems()); });

constexpr auto kTotalDim = method("total_dim", BorrowMode::Shared,
                                  [](PySystemSpec& self) { return to_python(self.description.total_dim()); });

std::string render(const PySystemSpec& self) {
  std::string text = "SystemSpec(dims=[";
  const std::vector<Subsystem>& subsystems = self.description.subsystems();
  for (std::size_t i = 0; i < subsystems.size(); ++i) {
    if (i > 0) text += ", ";
    text += std::to_string(subsystems[i].dim);
  }
  return text + "])";
}

constexpr auto kRepr = repr(BorrowMode::Shared, render);

}  // namespace

PyTypeObject* system_spec_type() {
  return class_type<PySystemSpec, kConstructor, kRepr, kFromQubits, kDims, kNSubsystems, kTotalDim>();
}

const SystemDescription& system_description_of(PyObject* spec) {
  return native_of<PySystemSpec>(spec).description;
}

}  // namespace telm::py
