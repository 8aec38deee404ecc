#pragma once
// Reading the keys of config.yaml. Nothing is merged at load: each reader applies its default at
// the moment it reads, through these helpers.
//
// Common rules:
//  - A section on the way to a key that is missing, null or not a mapping counts as missing.
//  - The typed getters give the default when the key is missing or null; otherwise they convert
//    with Python's rules (int(), float(), str()) and throw ValueError / TypeError when the value
//    does not convert. get_bool is Python truthiness of a present value (null, 0, "" are false).
//  - require() throws KeyError naming the first missing key.
// All functions read only; they are safe on an immutable configuration tree from any thread.
#include <array>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/value.h"

namespace brontix {

using KeyPath = std::initializer_list<std::string_view>;

// ---- generic core ----

// The value at `keys` below `cfg` (which may itself be null), or nullptr when it is missing. The
// value found is returned as it stands, null included.
const Value* path(const Value& cfg, KeyPath keys);

// The mapping at `keys`, or an empty mapping when it is missing, null or not a mapping.
const Value& section(const Value& cfg, KeyPath keys);

// The value at `keys` (null included); throws KeyError naming the first missing key.
const Value& require(const Value& cfg, KeyPath keys);
inline const Value& require(const Value& cfg, std::string_view key) { return require(cfg, {key}); }

std::int64_t get_int(const Value& cfg, KeyPath keys, std::int64_t def);
double get_double(const Value& cfg, KeyPath keys, double def);
std::string get_str(const Value& cfg, KeyPath keys, std::string_view def);
// Missing: `def`; present: Python truthiness of the value.
bool get_bool(const Value& cfg, KeyPath keys, bool def);
// The list at `keys`; `def` when missing or null; throws TypeError naming the key for a value that
// is not a list.
Value get_list(const Value& cfg, KeyPath keys, const Value& def = Value::array());
// The same list with every item as text (str() of non-texts).
std::vector<std::string> get_str_list(const Value& cfg, KeyPath keys,
                                      const std::vector<std::string>& def = {});

// The required key converted: throws KeyError when missing, ValueError / TypeError when it does
// not convert (null included).
std::int64_t require_int(const Value& cfg, KeyPath keys);
double require_double(const Value& cfg, KeyPath keys);
std::string require_str(const Value& cfg, KeyPath keys);

// The environment variable, or "" when unset; env_trimmed removes white space at both ends.
std::string env_text(const char* name);
std::string env_trimmed(const char* name);

// ---- top level ----

// ROOT / journal_path (required); an absolute path stays as it is.
std::filesystem::path journal_path(const Value& cfg);
// The base symbols of `symbols` (required), as texts.
std::vector<std::string> config_symbols(const Value& cfg);
// `lang` as text; "sr" when missing, null or empty.
std::string config_lang(const Value& cfg);
// dashboard.port (8787).
std::int64_t dashboard_port(const Value& cfg);
// dashboard.phone_link (true).
bool dashboard_phone_link(const Value& cfg);
// mt5.enabled (true): false serves the dashboard only.
bool mt5_enabled(const Value& cfg);
// grok.enabled (true).
bool grok_enabled(const Value& cfg);
// The AI team as the worker runs it: grok.enabled, and runtime.ai_running (published by the
// worker at start) not false.
bool ai_team_runs(const Value& cfg);
// Why the AI team does not run although grok.enabled is on: runtime.ai_off_reason as the worker
// published it. None while the team runs, while grok.enabled is off (the user's choice needs no
// reason), and when no reason is published.
std::optional<std::string> ai_off_reason(const Value& cfg);

// ---- risk ----

// risk.profit_guard_on_usd: 100 when missing or 0 (any false value).
double profit_guard_on_usd(const Value& cfg);
// risk.profit_guard_keep_usd: 20 when missing or 0 (any false value).
double profit_guard_keep_usd(const Value& cfg);

// ---- desks ----

// The desk entry desks.<key>; an empty mapping when missing.
const Value& desk_entry(const Value& cfg, std::string_view key);
// `name`, or the desk key in upper case.
std::string desk_name(std::string_view key, const Value& desk);
// `role`, or the strategy name.
std::string desk_role(const Value& desk);
// `sessions`: pairs [start hour, end hour] UTC; [[0, 24]] when missing.
Value desk_sessions(const Value& desk);
// `review_frames`: label to timeframe; {"trend": "H4", "bias": "D1"} when missing.
Value desk_review_frames(const Value& desk);
// The desk's limit, or the risk section's key when the desk has none. The risk key is read first
// in every case, so it must exist even when the desk sets its own (KeyError otherwise).
std::int64_t desk_max_open(const Value& cfg, const Value& desk);            // max_open_positions
std::int64_t desk_max_trades_per_day(const Value& cfg, const Value& desk);  // max_trades_per_day
double desk_friday_stop_utc(const Value& cfg, const Value& desk);  // no_new_trades_friday_after_utc
double desk_max_spread_atr(const Value& cfg, const Value& desk);   // max_spread_atr_ratio
double desk_risk_pct(const Value& cfg, const Value& desk);         // risk_per_trade_pct
double desk_max_risk_pct(const Value& cfg, const Value& desk);     // max_risk_per_trade_pct

// ---- grok ----

// grok.model_fast, else grok.model (required then).
std::string grok_model_fast(const Value& cfg);
// grok.model_decision, else the fast model.
std::string grok_model_decision(const Value& cfg);
// grok.news_tools (["web_search"]).
Value grok_news_tools(const Value& cfg);
// Prices per million tokens [input, cached input, output] of `model`: its row in grok.prices, else
// the row of grok.model, else [2.0, 0.5, 6.0].
std::array<double, 3> grok_price_row(const Value& cfg, std::string_view model);

// ---- public_stats ----

// PUBLIC_STATS_SERVER when set and not empty, else public_stats.server as text; "" when neither.
std::string public_stats_server(const Value& cfg);
// PUBLIC_STATS_SECRET when set and not empty, else public_stats.secret as text; "" when neither.
std::string public_stats_secret(const Value& cfg);

}  // namespace brontix
