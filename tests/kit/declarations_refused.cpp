// Declarations that the binding kit must refuse at compile time, one per macro; without any
// macro the file declares the same callables correctly and compiles. Driven by tests/CMakeLists.txt.

#include "py/binding.hpp"

namespace telm::py {

struct PyThing {
  static constexpr const char* kPythonName = "Thing";
};

PyTypeObject* thing_type() { return nullptr; }

#if defined(TABLE_SHORTER_THAN_HANDLER)
constexpr Param kDisplaceParams[] = {{"mode", ArgKind::UInt}, {"alpha_x", ArgKind::Float}};
#else
constexpr Param kDisplaceParams[] = {{"mode", ArgKind::UInt}, {"alpha_x", ArgKind::Float}, {"alpha_p", ArgKind::Float}};
#endif
constexpr auto kDisplace = method<kDisplaceParams>(
    "displace", BorrowMode::Exclusive, [](PyThing&, std::uint64_t, double, double) -> PyObject* { return nullptr; });

constexpr Param kRyParams[] = {{"qubit", ArgKind::UInt}, {"theta", ArgKind::Float}};
#if defined(ARGUMENTS_SWAPPED)
constexpr auto kRy = method<kRyParams>("ry", BorrowMode::Exclusive,
                                       [](PyThing&, double, std::uint64_t) -> PyObject* { return nullptr; });
#else
constexpr auto kRy = method<kRyParams>("ry", BorrowMode::Exclusive,
                                       [](PyThing&, std::uint64_t, double) -> PyObject* { return nullptr; });
#endif

#if defined(FLOAT_DEFAULT_OF_INTEGER)
constexpr Param kFromQubitsParams[] = {{"n_qubits", ArgKind::UInt}, {"chi_max", ArgKind::UInt, 64.0}};
#elif defined(REQUIRED_AFTER_DEFAULT)
constexpr Param kFromQubitsParams[] = {{"chi_max", ArgKind::UInt, std::uint64_t{64}}, {"n_qubits", ArgKind::UInt}};
#elif defined(NAME_TWICE)
constexpr Param kFromQubitsParams[] = {{"n_qubits", ArgKind::UInt}, {"n_qubits", ArgKind::UInt, std::uint64_t{64}}};
#else
constexpr Param kFromQubitsParams[] = {{"n_qubits", ArgKind::UInt}, {"chi_max", ArgKind::UInt, std::uint64_t{64}}};
#endif
constexpr auto kFromQubits = static_method<PyThing, kFromQubitsParams>(
    "from_qubits", [](std::uint64_t, std::uint64_t) -> PyObject* { return nullptr; });

#if defined(INSTANCE_WITHOUT_CLASS)
constexpr Param kConstructorParams[] = {{"system", ArgKind::Instance}};
#else
constexpr Param kConstructorParams[] = {{.name = "system", .kind = ArgKind::Instance, .instance_type = thing_type}};
#endif
constexpr auto kConstructor =
    constructor<PyThing, kConstructorParams>([](PyTypeObject*, PyObject*) -> PyObject* { return nullptr; });

#if defined(HANDLER_WITHOUT_INSTANCE)
constexpr auto kSize = method("size", BorrowMode::Shared, []() -> PyObject* { return nullptr; });
#else
constexpr auto kSize = method("size", BorrowMode::Shared, [](PyThing&) -> PyObject* { return nullptr; });
#endif

}  // namespace telm::py
