#include "py/binding.hpp"

#include <deque>

namespace telm::py::detail {

std::string callable_name(const char* owner, const char* name) {
  return owner == nullptr ? std::string(name) + "()" : std::string(owner) + "." + name + "()";
}

OwnedKeywords dict_items(PyObject* kwargs) {
  OwnedKeywords keywords;
  if (kwargs == nullptr) return keywords;
  PyObject *key = nullptr, *value = nullptr;
  Py_ssize_t position = 0;
  while (PyDict_Next(kwargs, &position, &key, &value)) {  // runs no Python code
    keywords.names.push_back(key);
    keywords.values.push_back(value);
    keywords.owned.push_back(PyRef::borrow(key));
    keywords.owned.push_back(PyRef::borrow(value));
  }
  return keywords;
}

}  // namespace telm::py::detail

namespace telm::py {
namespace {

// Docs and tables handed to the interpreter: they must outlive the types and functions that
// point into them, which are never freed.
struct Tables {
  std::deque<std::string> docs;
  std::deque<std::vector<PyMethodDef>> methods;
};

Tables& tables() {
  static auto* kept = new Tables();  // intentionally never destroyed
  return *kept;
}

}  // namespace

PyMethodDef* method_table(const std::vector<MethodEntry>& entries) {
  std::vector<PyMethodDef>& table = tables().methods.emplace_back();
  for (const MethodEntry& m : entries) {
    const std::string& doc = tables().docs.emplace_back(m.signature + "\n--\n\n");
    table.push_back(PyMethodDef{m.name, m.function, m.flags, doc.c_str()});
  }
  table.push_back(PyMethodDef{nullptr, nullptr, 0, nullptr});
  return table.data();
}

PyTypeObject* make_type(const ClassSpec& spec) {
  std::vector<PyType_Slot> slots = {
      {Py_tp_dealloc, reinterpret_cast<void*>(spec.dealloc)},
      {Py_tp_new, reinterpret_cast<void*>(spec.new_function)},
      {Py_tp_methods, method_table(spec.methods)},
  };
  if (!spec.text_signature.empty()) {
    const std::string& doc = tables().docs.emplace_back(spec.name + spec.text_signature + "\n--\n\n");
    slots.push_back({Py_tp_doc, const_cast<char*>(doc.c_str())});
  }
  if (spec.repr != nullptr) slots.push_back({Py_tp_repr, reinterpret_cast<void*>(spec.repr)});
  slots.push_back({0, nullptr});

  // No Py_TPFLAGS_BASETYPE: the class is final. No dict or weaklist offsets: neither exists.
  // Created as "_telm.Name" so that __module__ is set, then given its bare name as tp_name.
  const std::string qualified = std::string("_telm.") + spec.name;
  PyType_Spec type_spec{qualified.c_str(), spec.basic_size, 0, Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE,
                        slots.data()};
  PyRef type = PyRef::steal(PyType_FromSpec(&type_spec));
  if (!type) return nullptr;
  auto* type_object = reinterpret_cast<PyTypeObject*>(type.get());
  // tp_name points into the type's own copy of the qualified name; skip the module prefix.
  type_object->tp_name += qualified.size() - std::char_traits<char>::length(spec.name);
  return reinterpret_cast<PyTypeObject*>(type.release());
}

}  // namespace telm::py
