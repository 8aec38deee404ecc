/*
 * Finds values in a configuration tree by key path, converts them and applies defaults at the
 * moment of reading. path is the lenient walk, and present builds on it by treating null as
 * missing; require is the strict walk that throws. The typed getters add a conversion to one of
 * these, and the named readers below them fix the key, the default and the fallback order. The
 * tree is never changed, and the functions that return references or pointers lead into it, so it
 * must outlive their results.
 */
#include "config/keys.h"

#include <stdlib.h>

#include "core/app_root.h"
#include "core/errors.h"
#include "core/py.h"

namespace brontix {

namespace {

const Value& empty_mapping() {
  // Static, so that section can return a reference that stays valid after the call.
  static const Value empty = Value::object();
  return empty;
}

// The key path as one text for error messages: "risk.max_open_positions".
std::string dotted(KeyPath keys) {
  std::string out;
  for (auto k : keys) {
    if (!out.empty()) out += '.';
    out += k;
  }
  return out;
}

// The value at `keys` unless it is missing or null.
const Value* present(const Value& cfg, KeyPath keys) {
  const Value* v = path(cfg, keys);
  return v && !v->is_null() ? v : nullptr;
}

// The desk's own value of `desk_key`, else the risk section's `risk_key` (read in every case).
const Value& desk_or_risk(const Value& cfg, const Value& desk, std::string_view desk_key,
                          std::string_view risk_key) {
  // Read before the desk's value, so a missing risk key throws even when it would not be used.
  const Value& fallback = require(cfg, {"risk", risk_key});
  const Value* own = present(desk, {desk_key});
  return own ? *own : fallback;
}

}  // namespace

const Value* path(const Value& cfg, KeyPath keys) {
  // An empty key path gives cfg itself. Otherwise each step needs an object to search in, and the
  // walk ends with nullptr at the first one that is not.
  const Value* v = &cfg;
  for (auto k : keys) {
    if (!v->is_object()) return nullptr;
    auto it = v->find(k);
    if (it == v->end()) return nullptr;
    v = &*it;
  }
  return v;
}

const Value& section(const Value& cfg, KeyPath keys) {
  const Value* v = path(cfg, keys);
  return v && v->is_object() ? *v : empty_mapping();
}

const Value& require(const Value& cfg, KeyPath keys) {
  const Value* v = &cfg;
  // Counts the keys still to come after the current one. While it is above 0 the value found must
  // be a mapping; the last value may be anything, null included. With "risk" set to null, asking
  // for risk.risk_pct therefore reports "risk".
  std::size_t left = keys.size();
  for (auto k : keys) {
    --left;
    auto it = v->is_object() ? v->find(k) : v->end();
    // A section that is null or not a mapping counts as missing: report its own name.
    if (!v->is_object() || it == v->end() || (left > 0 && !it->is_object()))
      throw KeyError(std::string(k));
    v = &*it;
  }
  return *v;
}

std::int64_t get_int(const Value& cfg, KeyPath keys, std::int64_t def) {
  const Value* v = present(cfg, keys);
  return v ? py::to_int(*v) : def;
}

double get_double(const Value& cfg, KeyPath keys, double def) {
  const Value* v = present(cfg, keys);
  return v ? py::to_float(*v) : def;
}

std::string get_str(const Value& cfg, KeyPath keys, std::string_view def) {
  const Value* v = present(cfg, keys);
  return v ? py::str(*v) : std::string(def);
}

bool get_bool(const Value& cfg, KeyPath keys, bool def) {
  // Uses path and not present, so a null value reads as false even when the default is true. Any
  // non-empty text is true, including "false".
  const Value* v = path(cfg, keys);
  return v ? py::truthy(*v) : def;
}

Value get_list(const Value& cfg, KeyPath keys, const Value& def) {
  const Value* v = present(cfg, keys);
  // The default stands in for a missing or null key; an empty list in the file is kept as an empty
  // list.
  if (!v) return def;
  if (!v->is_array()) throw TypeError(dotted(keys) + ": expected a list");
  return *v;
}

std::vector<std::string> get_str_list(const Value& cfg, KeyPath keys,
                                      const std::vector<std::string>& def) {
  const Value* v = present(cfg, keys);
  if (!v) return def;
  if (!v->is_array()) throw TypeError(dotted(keys) + ": expected a list");
  std::vector<std::string> out;
  out.reserve(v->size());
  for (const auto& item : *v) out.push_back(py::str(item));
  return out;
}

std::int64_t require_int(const Value& cfg, KeyPath keys) { return py::to_int(require(cfg, keys)); }

double require_double(const Value& cfg, KeyPath keys) { return py::to_float(require(cfg, keys)); }

std::string require_str(const Value& cfg, KeyPath keys) { return py::str(require(cfg, keys)); }

std::string env_text(const char* name) {
  const char* v = ::getenv(name);
  // Building a std::string from a null pointer is undefined, so an unset variable needs its own
  // case.
  return v ? std::string(v) : std::string();
}

std::string env_trimmed(const char* name) { return py::strip(env_text(name)); }

std::filesystem::path journal_path(const Value& cfg) {
  // The path operator drops root() when the right side is absolute.
  return root() / require_str(cfg, {"journal_path"});
}

std::vector<std::string> config_symbols(const Value& cfg) {
  // Makes a missing key throw, where get_str_list alone would give an empty list. A null value
  // passes this check and still ends as an empty list.
  require(cfg, {"symbols"});
  return get_str_list(cfg, {"symbols"});
}

std::string config_lang(const Value& cfg) {
  const Value* v = path(cfg, {"lang"});
  // Tests truthiness, so an empty text gives "sr" as well, which get_str would return as "".
  return v && py::truthy(*v) ? py::str(*v) : "sr";
}

std::int64_t dashboard_port(const Value& cfg) { return get_int(cfg, {"dashboard", "port"}, 8787); }

bool dashboard_phone_link(const Value& cfg) {
  return get_bool(cfg, {"dashboard", "phone_link"}, true);
}

bool mt5_enabled(const Value& cfg) { return get_bool(cfg, {"mt5", "enabled"}, true); }

bool grok_enabled(const Value& cfg) { return get_bool(cfg, {"grok", "enabled"}, true); }

namespace {

bool ai_started(const Value& cfg) {
  const Value* running = path(cfg, {"runtime", "ai_running"});
  // Compares with false itself instead of testing truthiness, so a missing or null value counts as
  // started.
  return !running || *running != Value(false);
}

}  // namespace

bool ai_team_runs(const Value& cfg) { return grok_enabled(cfg) && ai_started(cfg); }

std::optional<std::string> ai_off_reason(const Value& cfg) {
  // A reason is given just for the case enabled but not started; a reason left in the tree is
  // ignored otherwise.
  if (!grok_enabled(cfg) || ai_started(cfg)) return std::nullopt;
  const Value* why = path(cfg, {"runtime", "ai_off_reason"});
  if (!why || !why->is_string()) return std::nullopt;
  return why->get<std::string>();
}

double profit_guard_on_usd(const Value& cfg) {
  const Value* v = path(cfg, {"risk", "profit_guard_on_usd"});
  // Because 0 is a false value, setting it gives 100 and not a threshold of 0.
  return v && py::truthy(*v) ? py::to_float(*v) : 100.0;
}

double profit_guard_keep_usd(const Value& cfg) {
  const Value* v = path(cfg, {"risk", "profit_guard_keep_usd"});
  // As with the threshold above, a 0 here turns into the default, 20.
  return v && py::truthy(*v) ? py::to_float(*v) : 20.0;
}

const Value& desk_entry(const Value& cfg, std::string_view key) {
  // An unknown desk gives an empty mapping, so the desk readers below fall back to their defaults
  // or the risk section.
  return section(cfg, {"desks", key});
}

std::string desk_name(std::string_view key, const Value& desk) {
  // An empty name still counts as a name; the upper-case key replaces a missing or null one.
  const Value* v = present(desk, {"name"});
  return v ? py::str(*v) : py::upper(key);
}

std::string desk_role(const Value& desk) {
  const Value* v = present(desk, {"role"});
  return v ? py::str(*v) : get_str(desk, {"strategy"}, "");
}

Value desk_sessions(const Value& desk) {
  return get_list(desk, {"sessions"}, Value::array({Value::array({0, 24})}));
}

Value desk_review_frames(const Value& desk) {
  const Value* v = present(desk, {"review_frames"});
  // Returned without a type check and without merging: a mapping that holds just "trend" does not
  // gain the default "bias".
  if (v) return *v;
  Value frames = Value::object();
  frames["trend"] = "H4";
  frames["bias"] = "D1";
  return frames;
}

std::int64_t desk_max_open(const Value& cfg, const Value& desk) {
  // A desk value of 0 is the desk's own and wins: max_open 0 with max_open_positions 5 gives 0.
  // Conversion comes after the choice, so the unused risk value need not convert. The five readers
  // below work the same way.
  return py::to_int(desk_or_risk(cfg, desk, "max_open", "max_open_positions"));
}

std::int64_t desk_max_trades_per_day(const Value& cfg, const Value& desk) {
  return py::to_int(desk_or_risk(cfg, desk, "max_trades_per_day", "max_trades_per_day"));
}

double desk_friday_stop_utc(const Value& cfg, const Value& desk) {
  return py::to_float(desk_or_risk(cfg, desk, "friday_stop_utc", "no_new_trades_friday_after_utc"));
}

double desk_max_spread_atr(const Value& cfg, const Value& desk) {
  return py::to_float(desk_or_risk(cfg, desk, "max_spread_atr", "max_spread_atr_ratio"));
}

double desk_risk_pct(const Value& cfg, const Value& desk) {
  return py::to_float(desk_or_risk(cfg, desk, "risk_pct", "risk_per_trade_pct"));
}

double desk_max_risk_pct(const Value& cfg, const Value& desk) {
  return py::to_float(desk_or_risk(cfg, desk, "max_risk_pct", "max_risk_per_trade_pct"));
}

std::string grok_model_fast(const Value& cfg) {
  const Value* v = present(cfg, {"grok", "model_fast"});
  // grok.model is required just when model_fast is missing or null.
  return v ? py::str(*v) : require_str(cfg, {"grok", "model"});
}

std::string grok_model_decision(const Value& cfg) {
  const Value* v = present(cfg, {"grok", "model_decision"});
  // The full order is model_decision, model_fast, model; KeyError comes when none of the three
  // keys exists.
  return v ? py::str(*v) : grok_model_fast(cfg);
}

Value grok_news_tools(const Value& cfg) {
  return get_list(cfg, {"grok", "news_tools"}, Value::array({"web_search"}));
}

std::array<double, 3> grok_price_row(const Value& cfg, std::string_view model) {
  const Value& prices = section(cfg, {"grok", "prices"});
  // The model name is passed as one key, so dots inside it do not split it. A null row counts as
  // missing.
  const Value* row = present(prices, {model});
  if (!row) {
    const Value* main_model = present(cfg, {"grok", "model"});
    // With prices holding a row just for "a" and grok.model set to "a", asking for "b" gives the
    // row of "a". A missing grok.model does not throw here; the built-in row follows.
    if (main_model) row = present(prices, {py::str(*main_model)});
  }
  if (!row) return {2.0, 0.5, 6.0};
  // A row that exists but has the wrong shape throws instead of falling back to the other rows.
  if (!row->is_array() || row->size() != 3)
    throw ValueError("grok.prices: expected [input, cached input, output]");
  return {py::to_float((*row)[0]), py::to_float((*row)[1]), py::to_float((*row)[2])};
}

namespace {
std::string env_or_key(const char* variable, const Value& cfg, KeyPath keys) {
  std::string env = env_text(variable);
  // An empty variable counts as unset. The value is not trimmed, so a variable holding just blanks
  // still wins over the configuration.
  return env.empty() ? get_str(cfg, keys, "") : env;
}
}  // namespace

std::string public_stats_server(const Value& cfg) {
  return env_or_key("PUBLIC_STATS_SERVER", cfg, {"public_stats", "server"});
}

std::string public_stats_secret(const Value& cfg) {
  return env_or_key("PUBLIC_STATS_SECRET", cfg, {"public_stats", "secret"});
}

}  // namespace brontix
