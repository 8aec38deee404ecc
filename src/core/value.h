#pragma once
// The dynamic value of the system: null, bool, int, float, text, list and mapping, with the
// insertion order of mappings kept. Missing (`!contains`) and null are different things, and so
// are int 10 and float 10.0.
#include <nlohmann/json.hpp>

namespace brontix {
using Value = nlohmann::ordered_json;

// The deepest nesting of lists and mappings that a reader of outside text (JSON, YAML) accepts;
// deeper documents are refused with an error, about where Python's own readers give up. Copying,
// comparing and writing values is recursive, so no value read from outside may be deeper.
inline constexpr int kMaxNesting = 1000;
}  // namespace brontix
