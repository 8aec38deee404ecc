/*
 * Writes values into a nested mapping and logs each step so that it can be taken back. A write
 * walks down the path, logging every intermediate mapping it has to put in place, then logs the
 * last key with its old and new values. Undo goes through that log backwards and touches only
 * places that still look as the write left them. Nothing empties the log, so one object stands for
 * one change.
 */
#include "config/config_writes.h"

#include <cmath>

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

// Equal values of the same kinds: 1 and 1.0 differ, NaN equals NaN, key order counts.
bool same(const Value& a, const Value& b) {
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case Value::value_t::number_float: {
      const double x = a.get<double>(), y = b.get<double>();
      // 0.0 == -0.0 holds, so the sign bits tell them apart; x != x is true only for NaN.
      return x == y ? std::signbit(x) == std::signbit(y) : (x != x && y != y);
    }
    case Value::value_t::array:
    case Value::value_t::object: {
      if (a.size() != b.size()) return false;
      auto i = a.items().begin();
      auto j = b.items().begin();
      for (; i != a.items().end(); ++i, ++j) {
        if (a.is_object() && i.key() != j.key()) return false;
        if (!same(i.value(), j.value())) return false;
      }
      return true;
    }
    default:
      return a == b;
  }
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
      // Logged before the assignment below destroys the old value.
      steps_.push_back({prefix, current(*node, path[i]), true, nullptr});
      (*node)[path[i]] = Value::object();
    }
    // Looked up afresh, since `it` may be end() or stale after the assignment.
    node = &(*node)[path[i]];
  }
  steps_.push_back({path, current(*node, path.back()), false, v});
  (*node)[path.back()] = std::move(v);
}

void ConfigWrites::undo(Value& root) const {
  // Newest first empties a container before its own step is checked: writing a.b into {} logs a,
  // then a.b; undo erases b, finds a empty and erases it too.
  for (auto s = steps_.rbegin(); s != steps_.rend(); ++s) {
    Value* parent = parent_of(root, s->path);
    if (parent == nullptr) continue;
    const std::string& key = s->path.back();
    auto it = parent->find(key);
    if (it == parent->end()) continue;
    if (s->container ? !it->is_object() || !it->empty() : !same(*it, s->wrote)) continue;
    if (s->old) {
      (*parent)[key] = *s->old;
    } else {
      parent->erase(key);
    }
  }
}

}  // namespace brontix
