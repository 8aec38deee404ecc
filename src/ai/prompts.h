#pragma once
// The analyst roles' fixed instructions and answer shapes: the common prefix with its language
// slot, the six role prompts, the five answer schemas, the trader's verdict words, and three small
// helpers every role request is built with. All of it is read-only and shared by every thread.
#include <map>
#include <string>
#include <string_view>

#include "core/value.h"

namespace brontix::ai {

// The common instruction prefix (519 characters, ends with a blank, holds "{LANG}" once).
extern const std::string COMMON;
// COMMON followed by each role's text; the language slot is filled per request by _sys.
extern const std::string NEWS_SYSTEM;
extern const std::string ANALYST_SYSTEM;
extern const std::string BULL_SYSTEM;
extern const std::string BEAR_SYSTEM;
extern const std::string TRADER_SYSTEM;
extern const std::string REFLECT_SYSTEM;

// Strict JSON Schema documents of the roles' answers.
extern const Value NEWS_SCHEMA;
extern const Value ANALYST_SCHEMA;
extern const Value SIDE_SCHEMA;
extern const Value TRADER_SCHEMA;
extern const Value REFLECT_SCHEMA;

// The trader's actions and the Serbian verdict words of its statements; the keys are the only
// actions the desk accepts.
extern const std::map<std::string, std::string, std::less<>> ACTION_SR;

// `system` with every "{LANG}" replaced by the current AI language ("English" or
// "Serbian, Latin script"), read at each call.
std::string _sys(std::string_view system);
// One-line JSON text of `x`: ", " and ": " separators, keys in order, non-ASCII kept as itself.
std::string J(const Value& x);
// The text form of the first element when `xs` is a non-empty list; `default_text` otherwise.
std::string first(const Value& xs, const std::string& default_text = "");

}  // namespace brontix::ai
