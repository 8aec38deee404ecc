#pragma once
// The scalper desk: a second kind of trading desk that trades the base symbols of one
// configuration section ("scalper", "aggressive" or "nonstop") on short timeframes (M1, M5,
// M15) inside a UTC day session and an optional UTC night session, with its own signals, entry
// gates, sizing, loop and position management. It journals under one of three fixed profiles.
//
// No part of the system constructs or starts a scalper desk; a host that wants one builds it
// with the live configuration, a broker client of its own (whose magic number marks the
// desk's orders and positions) and the journal, and runs `run_forever` on a thread of its own.
//
// Thread safety: one thread drives a desk (the one running its loop). Every operation but
// `stop()` must stay on that thread. The stop event may be set from any thread. The journal and
// the broker client guard themselves; the configuration is read as an immutable snapshot once
// per operation, so changes made at run time are seen at the next operation.
//
// Errors: a missing required configuration key raises KeyError naming the key at the moment it
// is read; a key of the wrong type raises TypeError naming the key. Terminal and journal errors
// pass to the caller except where an operation says otherwise.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/clock.h"
#include "core/event.h"
#include "core/live_config.h"
#include "core/value.h"

namespace brontix {

class MT5Client;
class Journal;
struct TradeFields;

// One scalper profile: the names under which a desk journals, logs, announces and orders.
struct ScalperProfile {
  std::string agent;    // agent name of the status row and events
  std::string desk;     // desk name of the journal's trades
  std::string label;    // name in log lines and notices
  std::string icon;     // sign before the label in the notice of a new position
  std::string comment;  // order comment
};

// Section name to profile: "scalper", "aggressive", "nonstop".
extern const std::map<std::string, ScalperProfile, std::less<>> PROFILES;

// The answer of a signal rule for one broker symbol. The range record of the pullback variant
// carries only `trend` ("range") and `bar`; any other record carries `atr` and, in the pullback
// variant, `rsi`; `side` is "buy", "sell" or none.
struct ScalperSignal {
  std::string trend;                // "up", "down", "range" (pullback); "buy", "sell", "range"
  std::optional<std::string> side;  // none: no entry
  std::optional<double> atr;        // ATR 14 of the M5 bars (a price distance)
  std::int64_t bar = 0;             // open time of the newest closed entry bar, epoch seconds
  std::optional<double> rsi;        // RSI 7 of the M5 closes (pullback variant only)
  bool operator==(const ScalperSignal&) const = default;
};

// A gate's answer: allowed, or refused with a Serbian reason ("ok" when allowed).
struct ScalperGate {
  bool ok = false;
  std::string reason;
  bool operator==(const ScalperGate&) const = default;
};

class Scalper {
 public:
  // Sends one Telegram notice (notify::send when none is given).
  using NotifyFn = std::function<void(const std::string&)>;

  // The logger name shared by the three profiles.
  static constexpr const char* kLogger = "brzi";

  // Builds a desk of profile `section`. `cfg`, `mt` and `journal` are kept by reference and
  // must outlive the desk; `clock` likewise when given (the machine's clock otherwise). Throws
  // KeyError when `section` is not a section of the configuration or not a profile, or when the
  // configuration has no `risk` section; nothing is written then.
  Scalper(LiveConfig& cfg, MT5Client& mt, Journal& journal, const Clock* clock = nullptr,
          std::string section = "scalper", NotifyFn notify = {});

  Scalper(const Scalper&) = delete;
  Scalper& operator=(const Scalper&) = delete;

  // ---- profile and fields ----
  const std::string& section() const { return section_; }
  const std::string& agent() const { return profile_.agent; }
  const std::string& desk() const { return profile_.desk; }
  const std::string& label() const { return profile_.label; }
  const std::string& icon() const { return profile_.icon; }
  const std::string& comment() const { return profile_.comment; }
  // The desk's section and the `risk` section as the configuration holds them now.
  Value sc() const;
  Value rc() const;
  // The desk clock's time now (UTC).
  UtcTime now() const { return clock_.utc_now(); }
  // Broker symbol to the bar of the last signal decided on.
  const std::map<std::string, std::int64_t>& last_bar() const { return last_bar_; }
  const std::string& last_status() const { return _last_status; }
  UtcTime said_at() const { return _said_at; }

  // ---- statements ----
  // Writes the agent status, except an "idle" one within 2 minutes after a statement or one
  // whose text equals the last text written. Other states are always written.
  void status(const std::string& state, const std::string& text, const std::string& symbol = "");
  // A statement: the agent status "talking" with `text`, then an event of `kind`.
  void say(const std::string& text, const std::string& symbol = "",
           const std::string& kind = "say");

  // ---- sessions ----
  // The base symbols to trade at `now` and the session ("day" or "night"), or an empty list
  // and the Serbian reason why not (weekend, Friday stop, pause between sessions).
  std::pair<std::vector<std::string>, std::string> symbols_for(UtcTime now) const;
  // True exactly when symbols_for(now) gives symbols.
  bool in_session(UtcTime now) const;

  // ---- signals (fresh bars on every call, no state) ----
  // The M15-trend and M5-pullback rule, or the momentum rule when the section's `strategy` is
  // exactly "momentum". None when the terminal has too few bars.
  std::optional<ScalperSignal> signal(const std::string& sym);
  // The M1 momentum rule with the M5 ATR.
  std::optional<ScalperSignal> signal_momentum(const std::string& sym);

  // ---- entry ----
  // Today's money result of the desk: its closed profit of the UTC day plus profit and swap of
  // its open positions.
  double desk_pnl_today();
  // The desk's daily stop, open-position cap and daily trade cap, in this order.
  ScalperGate can_trade(UtcTime now);
  // At most one decision per closed bar and symbol: signal, blackout, spread, stop, sizing,
  // margin and risk checks, then the order, its journal row, statement and notice.
  void try_enter(const std::string& base, const std::string& sym, UtcTime now, const Value& news);

  // ---- loop ----
  // One pass: manage, sessions, gate, one entry attempt per open market, idle status. Errors of
  // one entry attempt are logged and the next symbol is tried; any other error leaves.
  void tick();
  // Passes every `poll_seconds` until the stop event is set; never throws (every error is
  // logged on the "brzi" logger).
  void run_forever();
  // Sets the stop event: the loop ends at its next check and a waiting loop wakes at once.
  // Any thread.
  void stop() { _stop.set(); }
  bool stopping() const { return _stop.is_set(); }

  // ---- positions ----
  // Books the desk's closed trades, closes positions past the holding time or the Friday
  // cut-off, and trails the rest.
  void manage(UtcTime now);

 private:
  std::shared_ptr<const Value> snapshot() const { return cfg_.read(); }
  const Value& sc_of(const Value& root) const;
  void send(const std::string& text) const;
  // Writes the trade row of a filled order, trying twice; on a second failure logs and
  // notifies with the ticket and answers false.
  bool book_open(const TradeFields& row, const std::string& base);

  LiveConfig& cfg_;
  MT5Client& mt_;
  Journal& j_;
  const Clock& clock_;
  std::string section_;
  ScalperProfile profile_;
  NotifyFn notify_;

  std::map<std::string, std::int64_t> last_bar_;
  Event _stop;
  std::string _last_status;
  UtcTime _said_at;
};

}  // namespace brontix
