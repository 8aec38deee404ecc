#pragma once
// Reading entries of mappings (configuration sections, parameter sets): one rule each for a
// sub-mapping, a required entry and a switch. Read only; safe on an immutable tree from any
// thread. Errors name the key, never the value.
#include <string_view>

#include "core/value.h"

namespace brontix {

// The mapping `m[key]`, or an empty mapping when `m` is not a mapping or the entry is missing,
// null or not a mapping.
const Value& section(const Value& m, std::string_view key);

// `m[key]` as it stands (null included); KeyError naming the key when `m` is not a mapping or
// lacks it.
const Value& need(const Value& m, std::string_view key);

// The truth of `m[key]` (Python's rules: null, false, 0, "", [] and {} are false), or `def` when
// `m` is not a mapping or lacks the key.
bool flag(const Value& m, std::string_view key, bool def);

}  // namespace brontix
