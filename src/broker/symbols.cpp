// MT5Client: symbol resolution, instrument records, ticks and market hours.
#include <cstdlib>
#include <stdexcept>

#include "broker/client_internal.h"
#include "broker/mt5_client.h"
#include "core/log.h"

namespace brontix {

using detail::require_backend;
using detail::TerminalGuard;

// Candidates in order of preference, each list headed by its own base. The key is matched exactly,
// including case, and a base without an entry is its own only candidate.
const std::map<std::string, std::vector<std::string>> ALIASES = {
    {"XAUUSD", {"XAUUSD", "GOLD", "XAU/USD"}},
    {"BTCUSD", {"BTCUSD", "BITCOIN", "BTCUSDT", "BTC/USD"}},
};

namespace {

// Upper-cased with every "/" removed (broker symbol names are ASCII).
std::string match_key(std::string_view name) {
  // "xau/usd.x" becomes "XAUUSD.X". The case change is plain ASCII arithmetic, so it does not
  // depend on the locale and leaves other bytes unchanged.
  std::string out;
  out.reserve(name.size());
  for (char c : name) {
    if (c == '/') continue;
    out.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
  }
  return out;
}

// The shortest broker name (first in the terminal's order among equals) whose key begins with
// the key of a candidate, trying the candidates in order.
std::optional<std::string> prefix_match(const std::vector<std::string>& candidates,
                                        const std::vector<SymbolInfo>& symbols) {
  std::vector<std::string> keys;
  keys.reserve(symbols.size());
  for (const auto& s : symbols) keys.push_back(match_key(s.name));
  for (const auto& candidate : candidates) {
    const std::string key = match_key(candidate);
    const std::string* best = nullptr;
    for (std::size_t i = 0; i < symbols.size(); ++i) {
      if (!keys[i].starts_with(key)) continue;
      // The strict comparison keeps the earlier name on a tie. Length is that of the broker's own
      // name, slashes included, not of the key.
      if (!best || symbols[i].name.size() < best->size()) best = &symbols[i].name;
    }
    // Stops at the first candidate with any match: for BTCUSD, "BTCUSD.pro" wins over the shorter
    // "BITCOINX", which only matches the next alias.
    if (best) return *best;
  }
  return std::nullopt;
}

}  // namespace

// Answers from the two caches first, then tries each candidate as an exact broker name, then falls
// back to the prefix search. A name counts as resolved only once the terminal has agreed to select
// it.
std::optional<std::string> MT5Client::resolve_symbol(const std::string& base) {
  TerminalGuard lock(terminal_lock());
  if (auto hit = resolved_locked(base)) return hit;
  // A remembered miss is answered without asking the terminal, even if the symbol could be found
  // by now.
  if (missing_.count(base)) return std::nullopt;
  auto api = require_backend();

  auto alias = ALIASES.find(base);
  const std::vector<std::string> candidates =
      alias != ALIASES.end() ? alias->second : std::vector<std::string>{base};

  std::optional<std::string> found;
  for (const auto& candidate : candidates) {
    if (api->symbol_info(candidate)) {
      found = candidate;
      break;
    }
  }
  if (!found) {
    auto symbols = api->symbols_get();
    // An empty list says nothing about the broker (the terminal may be between connections), so
    // the base is not remembered as missing and the next call asks again.
    if (!symbols || symbols->empty()) return std::nullopt;
    found = prefix_match(candidates, *symbols);
  }
  // The name is selected because the terminal serves ticks for symbols in its Market Watch. A
  // refusal is remembered as a miss, just like an unknown name.
  if (!found || !api->symbol_select(*found, true)) {
    repeats_->write(spdlog::level::warn, "symbol " + base,
                    "Simbol " + base + " ne postoji kod ovog brokera – preskačem ga.");
    missing_.insert(base);
    return std::nullopt;
  }
  repeats_->end("symbol " + base);
  // The vector keeps the order of resolution, which the index cannot give, so both must grow
  // together.
  resolved_.emplace_back(base, *found);
  resolved_index_.emplace(base, *found);
  if (*found != base) logger("mt5").info("Simbol {} kod brokera se zove {}", base, *found);
  return found;
}

SymbolSpec MT5Client::spec(const std::string& symbol) {
  TerminalGuard lock(terminal_lock());
  auto info = require_backend()->symbol_info(symbol);
  if (!info) throw std::runtime_error("symbol_info(" + symbol + ") returned None");
  // Filled by position, so the order here must match the fields of SymbolSpec. The record is read
  // anew on each call.
  return SymbolSpec{symbol,
                    info->digits,
                    info->point,
                    info->trade_tick_size,
                    info->trade_tick_value,
                    info->volume_min,
                    info->volume_max,
                    info->volume_step,
                    info->trade_stops_level,
                    info->filling_mode,
                    info->trade_mode};
}

std::optional<TerminalTick> MT5Client::tick(const std::string& symbol) {
  TerminalGuard lock(terminal_lock());
  return require_backend()->symbol_info_tick(symbol);
}

// Judges by the age of the newest one-minute bar against the newest tick of the resolved symbols.
// Both times are on the server clock, so neither the local clock nor a time zone matters. A symbol
// that stopped quoting is exposed by others that still tick.
bool MT5Client::market_open(const std::string& symbol, int max_tick_age_min) {
  TerminalGuard lock(terminal_lock());
  auto api = require_backend();
  auto info = api->symbol_info(symbol);
  if (!info || info->trade_mode == mt5::SYMBOL_TRADE_MODE_DISABLED) return false;
  auto bars = api->copy_rates_from_pos(symbol, mt5::TIMEFRAME_M1, 0, 1);
  if (!bars || bars->empty()) return false;
  const std::int64_t bar_time = epoch_seconds(bars->back().time);
  // With a limit of 10 minutes, an age of 600 seconds is open and 601 is closed. An estimate of 0
  // makes the age negative, which counts as open.
  return server_now_estimate() - bar_time <= static_cast<std::int64_t>(max_tick_age_min) * 60;
}

// The newest tick time over every resolved symbol (server-clock seconds); 0 when none has one.
// Runs only under the terminal lock held by its caller.
std::int64_t MT5Client::server_now_estimate() {
  auto api = require_backend();
  std::int64_t newest = 0;
  for (const auto& [base, name] : resolved_) {
    auto t = api->symbol_info_tick(name);
    if (t && epoch_seconds(t->time) > newest) newest = epoch_seconds(t->time);
  }
  return newest;
}

std::optional<std::chrono::seconds> MT5Client::server_offset() {
  TerminalGuard lock(terminal_lock());
  const std::int64_t newest = server_now_estimate();
  // No resolved symbol has a tick, so there is no server time to compare.
  if (newest == 0) return std::nullopt;
  const std::int64_t utc =
      std::chrono::duration_cast<std::chrono::seconds>(clock_.utc_now().time_since_epoch()).count();
  const std::int64_t raw = newest - utc;
  constexpr std::int64_t kQuarter = 900;
  // Rounds to the nearest quarter hour: 7203 gives 8 quarters, 7200. Integer division truncates
  // toward zero, so negative values are mirrored to round alike, -7203 to -7200.
  const std::int64_t rounded =
      (raw >= 0 ? (raw + kQuarter / 2) / kQuarter : -((-raw + kQuarter / 2) / kQuarter)) * kQuarter;
  // A remainder over two minutes means the tick is too old or the clocks disagree: 7000 rounds to
  // 7200, is 200 off and gives no answer.
  if (std::llabs(raw - rounded) > 120) return std::nullopt;
  // UTC-12 to UTC+14 are the widest offsets in use. A tick exactly two days old passes the
  // remainder test but is rejected here.
  if (rounded < -12 * 3600 || rounded > 14 * 3600) return std::nullopt;
  return std::chrono::seconds(rounded);
}

}  // namespace brontix
