#pragma once
// Reading strategy parameters from a parameter mapping (null counts as empty). Each reader takes
// the key and the default used when the key is missing. Internal to the strategies library.
#include <string>
#include <string_view>

#include "core/value.h"
#include "core/value_read.h"

namespace brontix::strategy_params {

// The value under `key`, or nullptr when the mapping lacks it. Throws TypeError when `p` is
// neither a mapping nor null.
const Value* find(const Value& p, std::string_view key);

// A number: an int, a float or a boolean (true is 1). Throws TypeError for any other kind.
double num(const Value& p, std::string_view key, double def);

// A whole number (period, window): an int, a boolean or a float without fraction. Throws
// ValueError for a fraction or a value beyond the int range, TypeError for any other kind.
int whole(const Value& p, std::string_view key, int def);

// An optional filter or switch: true when the key holds a true value (not null, false, 0, 0.0,
// "", [] or {}).
bool on(const Value& p, std::string_view key);

// A switch with a default: the truth of the value, or `def` when the key is missing.
using brontix::flag;

// A text (timeframe name). Throws TypeError for any other kind.
std::string text(const Value& p, std::string_view key, std::string_view def);

// A copy of `p` with `tf` set to `tf`, replacing any `tf` it holds.
Value with_tf(const Value& p, std::string_view tf);

}  // namespace brontix::strategy_params
