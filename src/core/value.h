#pragma once
// The dynamic value of the system: null, bool, int, float, text, list and mapping, with the
// insertion order of mappings kept. Missing (`!contains`) and null are different things, and so
// are int 10 and float 10.0.
#include <nlohmann/json.hpp>

namespace brontix {
using Value = nlohmann::ordered_json;
}  // namespace brontix
