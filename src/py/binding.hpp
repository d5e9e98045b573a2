#pragma once

// The binding kit: turns the declarations of a class (declarations.hpp) into a Python type, and
// those of the module's functions into its function table. The argument binder and every
// `__text_signature__` are generated from the same parameter tables.

#include "py/py_ref.hpp"

#include <array>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "py/arguments.hpp"
#include "py/borrow.hpp"
#include "py/declarations.hpp"
#include "py/errors.hpp"

namespace telm::py {

// The memory layout of every instance: the header, the borrow flag and the one native value.
template <class Native>
struct Instance {
  PyObject_HEAD
  BorrowFlag borrow;
  std::optional<Native> value;  // engaged from creation until deallocation
};

// Creates a Python instance of `type` owning `value`; nullptr with an exception on failure.
template <class Native>
PyObject* new_instance(PyTypeObject* type, Native&& value) {
  PyObject* object = type->tp_alloc(type, 0);
  if (object == nullptr) return nullptr;
  auto* self = reinterpret_cast<Instance<Native>*>(object);
  new (&self->borrow) BorrowFlag();
  new (&self->value) std::optional<Native>(std::forward<Native>(value));
  return object;
}

// The native value behind a module-class instance that binding already type-checked.
template <class Native>
Native& native_of(PyObject* object) {
  return *reinterpret_cast<Instance<Native>*>(object)->value;
}

// One entry of a method table and its text signature ("name($self, a, b=None)" or "name(a)").
struct MethodEntry {
  const char* name;
  PyCFunction function;
  int flags;
  std::string signature;
};

// The PyMethodDef table of `entries`, with its docs and closing sentinel, kept for the process.
PyMethodDef* method_table(const std::vector<MethodEntry>& entries);

// What make_type needs to create a class.
struct ClassSpec {
  const char* name;
  int basic_size;
  destructor dealloc;
  newfunc new_function;          // the constructor, or one raising "No constructor defined for {}"
  std::string text_signature;    // "(dims)"; empty for a class without constructor
  std::vector<MethodEntry> methods;
  reprfunc repr = nullptr;
};

// Creates a final heap type (no subclassing, no __dict__, no weak references) under its bare
// name; nullptr with an exception on failure. The type and its tables live until the process ends.
PyTypeObject* make_type(const ClassSpec& spec);

namespace detail {

// "Class.name()", or "name()" for a module function (no owner).
std::string callable_name(const char* owner, const char* name);

template <const auto& D>
using DeclarationOf = std::remove_cvref_t<decltype(D)>;

template <class Declaration>
const char* owner_name() {
  if constexpr (std::is_void_v<typename Declaration::Owner>) {
    return nullptr;
  } else {
    return Declaration::Owner::kPythonName;
  }
}

// Runs body() while holding a borrow of the object; a refused borrow raises RuntimeError.
template <class Body>
PyObject* while_borrowed(BorrowFlag& flag, BorrowMode mode, Body&& body) {
  if (const char* refusal = flag.acquire(mode)) return raise(PyExc_RuntimeError, refusal);
  BorrowGuard guard(flag, mode);
  return body();
}

// One call of a declared callable: its arguments bound (step a), then converted (step d), then
// handed to the handler with their kinds' types. The caller takes the borrow (c) in between.
template <class Declaration>
class BoundCall {
  static constexpr std::span<const Param> kParams = Declaration::params;
  static constexpr std::size_t kCount = kParams.size();

 public:
  [[nodiscard]] bool bind(const char* name, const CallArgs& call) {
    if constexpr (kCount > 0) {
      if (!bind_arguments(callable_name(owner_name<Declaration>(), name), kParams, call, slots_)) return false;
      // A strong reference to every bound argument for the whole call: converting one runs user
      // code, which may drop the caller's references (a keyword dict cleared from inside `__len__`).
      for (std::size_t i = 0; i < kCount; ++i) owned_[i] = PyRef::borrow(slots_[i]);
    }
    return true;
  }

  [[nodiscard]] bool convert() { return convert_arguments(kParams, slots_, values_); }

  template <class Fn, class... Leading>
  PyObject* invoke(Fn handler, Leading&... leading) {
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
      return handler(leading..., std::get<ValueOf<kParams[I].kind>>(values_[I])...);
    }(std::make_index_sequence<kCount>());
  }

 private:
  std::array<PyObject*, kCount> slots_{};
  std::array<PyRef, kCount> owned_;
  std::array<ArgValue, kCount> values_;
};

// Calls a method on the instance `self`, or a static method or function (`self` unused).
template <const auto& D>
PyObject* call(PyObject* self, const CallArgs& args) {
  using Declaration = DeclarationOf<D>;
  BoundCall<Declaration> bound;
  if (!bound.bind(D.name, args)) return nullptr;
  if constexpr (Declaration::kRole == Role::Method) {
    auto* instance = reinterpret_cast<Instance<typename Declaration::Owner>*>(self);
    return while_borrowed(instance->borrow, D.borrow, [&]() -> PyObject* {
      if (!bound.convert()) return nullptr;
      return bound.invoke(D.handler, *instance->value);
    });
  } else {
    if (!bound.convert()) return nullptr;
    return bound.invoke(D.handler);
  }
}

inline CallArgs vectorcall_args(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  const auto n_positional = static_cast<std::size_t>(PyVectorcall_NARGS(static_cast<std::size_t>(nargs)));
  const std::size_t n_keywords = kwnames == nullptr ? 0 : static_cast<std::size_t>(PyTuple_GET_SIZE(kwnames));
  std::span<PyObject* const> names;
  if (n_keywords > 0) names = {&PyTuple_GET_ITEM(kwnames, 0), n_keywords};
  return CallArgs{{args, n_positional}, names, {args + n_positional, n_keywords}};
}

// Every entry point: C++ exceptions and recorded invariant violations become Python exceptions.
template <class Body>
PyObject* guarded(Body&& body) {
  PyObject* result = nullptr;
  try {
    result = body();
  } catch (...) {
    result = raise_from_current_exception();
  }
  return check_invariants(result);
}

// The C entries of a method or function: `self` is the instance, or null for a function.
template <const auto& D>
PyObject* fastcall_entry(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded([&] { return call<D>(self, vectorcall_args(args, nargs, kwnames)); });
}

// Without parameters the interpreter itself refuses any argument (METH_NOARGS).
template <const auto& D>
PyObject* noargs_entry(PyObject* self, PyObject*) {
  return guarded([&] { return call<D>(self, CallArgs{}); });
}

template <const auto& D>
MethodEntry method_entry() {
  using Declaration = DeclarationOf<D>;
  std::string params = signature_parameters(Declaration::params);
  if constexpr (Declaration::kRole == Role::Method) params = params.empty() ? "$self" : "$self, " + params;
  const int static_flag = Declaration::kRole == Role::StaticMethod ? METH_STATIC : 0;
  std::string signature = std::string(D.name) + "(" + params + ")";
  if constexpr (Declaration::params.empty()) {
    return MethodEntry{D.name, &noargs_entry<D>, METH_NOARGS | static_flag, std::move(signature)};
  } else {
    return MethodEntry{D.name, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&fastcall_entry<D>)),
                       METH_FASTCALL | METH_KEYWORDS | static_flag, std::move(signature)};
  }
}

// The keyword arguments of a constructor call, owned from the start: the dict they come from
// belongs to the caller (pickle hands its own to the constructor) and user code may clear it.
struct OwnedKeywords {
  std::vector<PyRef> owned;
  std::vector<PyObject*> names;
  std::vector<PyObject*> values;
};
OwnedKeywords dict_items(PyObject* kwargs);

// tp_new: binds like a method named __new__.
template <const auto& C>
PyObject* construct(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    const OwnedKeywords keywords = dict_items(kwargs);
    const auto n_positional = static_cast<std::size_t>(PyTuple_GET_SIZE(args));
    std::span<PyObject* const> positional;
    if (n_positional > 0) positional = {&PyTuple_GET_ITEM(args, 0), n_positional};
    BoundCall<DeclarationOf<C>> bound;
    if (!bound.bind("__new__", CallArgs{positional, keywords.names, keywords.values}) || !bound.convert()) {
      return nullptr;
    }
    return bound.invoke(C.handler, type);
  });
}

template <class Native>
PyObject* no_constructor(PyTypeObject*, PyObject*, PyObject*) {
  return raise(PyExc_TypeError, std::string("No constructor defined for ") + Native::kPythonName);
}

template <const auto& R>
PyObject* repr_entry(PyObject* object) {
  using Native = typename DeclarationOf<R>::Owner;
  return guarded([&]() -> PyObject* {
    auto* instance = reinterpret_cast<Instance<Native>*>(object);
    return while_borrowed(instance->borrow, R.borrow, [&]() -> PyObject* {
      Native& self = *instance->value;
      if constexpr (std::is_same_v<decltype(R.render(self)), std::string>) {
        const std::string text = R.render(self);
        return PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
      } else {
        return R.render(self);
      }
    });
  });
}

template <class Native>
void dealloc(PyObject* object) {
  auto* self = reinterpret_cast<Instance<Native>*>(object);
  PyTypeObject* type = Py_TYPE(object);
  self->value.~optional();
  type->tp_free(object);
  Py_DECREF(type);  // instances of heap types own a reference to their type
}

template <class Native, const auto& D>
void add_declaration(ClassSpec& spec) {
  using Declaration = DeclarationOf<D>;
  static_assert(std::is_same_v<typename Declaration::Owner, Native>, "a declaration of another class");
  if constexpr (Declaration::kRole == Role::Constructor) {
    spec.new_function = &construct<D>;
    spec.text_signature = "(" + signature_parameters(Declaration::params) + ")";
  } else if constexpr (Declaration::kRole == Role::Repr) {
    spec.repr = &repr_entry<D>;
  } else {
    spec.methods.push_back(method_entry<D>());
  }
}

template <class Native, const auto&... Declarations>
ClassSpec class_spec() {
  static_assert(((DeclarationOf<Declarations>::kRole == Role::Constructor) + ... + 0) <= 1,
                "a class has at most one constructor");
  static_assert(((DeclarationOf<Declarations>::kRole == Role::Repr) + ... + 0) <= 1,
                "a class has at most one repr");
  ClassSpec spec{Native::kPythonName, static_cast<int>(sizeof(Instance<Native>)), &dealloc<Native>,
                 &no_constructor<Native>, {}, {}};
  (add_declaration<Native, Declarations>(spec), ...);
  return spec;
}

}  // namespace detail

// The class made from its declarations (a constructor, a repr, methods and static methods; the
// methods in this order), created on the first successful call and kept for the process.
template <class Native, const auto&... Declarations>
PyTypeObject* class_type() {
  static PyTypeObject* type = nullptr;
  if (type == nullptr) type = make_type(detail::class_spec<Native, Declarations...>());
  return type;
}

// The module's function table, from the declarations of its functions (in this order).
template <const auto&... Functions>
PyMethodDef* function_table() {
  static_assert(((detail::DeclarationOf<Functions>::kRole == Role::Function) && ...),
                "only module functions belong to the module's table");
  return method_table({detail::method_entry<Functions>()...});
}

}  // namespace telm::py
