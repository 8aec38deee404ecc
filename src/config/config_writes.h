#pragma once
// Writes into a configuration tree along a path of mapping keys, remembering what each write
// replaced so that a change can be undone exactly (used by Settings to roll a change back when
// the settings file cannot be saved). Not thread-safe: use it inside one LiveConfig::update.
#include <optional>
#include <string>
#include <vector>

#include "core/value.h"

namespace brontix {

class ConfigWrites {
 public:
  // Sets root[path[0]]...[path[n-1]] = v. Every step before the last that is missing, null or
  // not a mapping is replaced by an empty mapping. `path` must not be empty.
  void write(Value& root, const std::vector<std::string>& path, Value v);

  // Undoes the recorded writes, newest first: each key that still holds exactly the value
  // written here (same kind, same value) gets back its old value (or is removed when it was
  // absent), and a step that was created or replaced gets back its old state when it is an empty
  // mapping again. Places changed by others in between are left as they are.
  void undo(Value& root) const;

 private:
  struct Step {
    std::vector<std::string> path;
    std::optional<Value> old;  // nullopt: the key was absent
    bool container;            // a step that was created or replaced by a mapping
    Value wrote;               // what a final step wrote
  };
  std::vector<Step> steps_;
};

}  // namespace brontix
