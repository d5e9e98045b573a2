#include "bindings.hpp"

NB_MODULE(_engine, m) {
  m.doc() = "The native engine of the telm package.";
  telm::engine::bind_circuit(m);
  telm::engine::bind_gaussian_state(m);
  telm::engine::bind_memory_errors(m);
  telm::engine::bind_mps(m);
  telm::engine::bind_threads(m);
}
