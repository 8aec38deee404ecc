#include "config/config_writes.h"

namespace brontix {

namespace {

// The mapping that holds the last key of `path`, or nullptr when a step is missing or not a
// mapping.
Value* parent_of(Value& root, const std::vector<std::string>& path) {
  Value* node = &root;
  for (std::size_t i = 0; i + 1 < path.size(); ++i) {
    if (!node->is_object()) return nullptr;
    auto it = node->find(path[i]);
    if (it == node->end()) return nullptr;
    node = &*it;
  }
  return node->is_object() ? node : nullptr;
}

std::optional<Value> current(const Value& node, const std::string& key) {
  auto it = node.find(key);
  if (it == node.end()) return std::nullopt;
  return *it;
}

}  // namespace

void ConfigWrites::write(Value& root, const std::vector<std::string>& path, Value v) {
  if (!root.is_object()) root = Value::object();
  Value* node = &root;
  std::vector<std::string> prefix;
  for (std::size_t i = 0; i + 1 < path.size(); ++i) {
    prefix.push_back(path[i]);
    auto it = node->find(path[i]);
    if (it == node->end() || !it->is_object()) {
      steps_.push_back({prefix, current(*node, path[i]), true});
      (*node)[path[i]] = Value::object();
    }
    node = &(*node)[path[i]];
  }
  steps_.push_back({path, current(*node, path.back()), false});
  (*node)[path.back()] = std::move(v);
}

void ConfigWrites::undo(Value& root) const {
  for (auto s = steps_.rbegin(); s != steps_.rend(); ++s) {
    Value* parent = parent_of(root, s->path);
    if (parent == nullptr) continue;
    const std::string& key = s->path.back();
    if (s->container) {
      auto it = parent->find(key);
      if (it == parent->end() || !it->is_object() || !it->empty()) continue;
    }
    if (s->old) {
      (*parent)[key] = *s->old;
    } else {
      parent->erase(key);
    }
  }
}

}  // namespace brontix
