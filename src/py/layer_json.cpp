#include "py/layer_json.hpp"

#include <optional>

#include "py/json_text.hpp"

namespace telm::py {

std::expected<std::string, std::string> layer_json(const VizTree& tree, std::uint64_t id) {
  // Compact, keys in the order id, name, is_composite, targets.
  std::string out = "{\"nodes\":[";
  const std::vector<std::uint64_t>& children = tree.node(id).children;
  for (std::size_t i = 0; i < children.size(); ++i) {
    const VizNode& child = tree.node(children[i]);
    if (i != 0) out += ',';
    out += "{\"id\":" + std::to_string(child.id) + ",\"name\":";
    if (std::optional<std::string> error = append_json_string(out, child.name)) {
      return std::unexpected("[json.exception.type_error.316] " + *error);
    }
    out += child.kind == VizNode::Kind::Composite ? ",\"is_composite\":true" : ",\"is_composite\":false";
    out += ",\"targets\":[";
    for (std::size_t t = 0; t < child.targets.size(); ++t) {
      if (t != 0) out += ',';
      out += std::to_string(child.targets[t]);
    }
    out += "]}";
  }
  out += "]}";
  return out;
}

}  // namespace telm::py
