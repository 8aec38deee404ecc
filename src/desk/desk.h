#pragma once
// The rule desk: one trading seat of the system. A desk runs one strategy of the registry over a
// list of base symbols with a magic number of its own, on a thread of its own. Each pass (`tick`)
// manages what the desk holds (books closes, closes by holding time and before the weekend,
// trails stops, settles paper trades), keeps to the pause, holidays, the weekend and the desk's
// sessions, and tries one entry per tradeable symbol: signal, gate, news blackout, sizing,
// optional AI review and the market order with its journal rows and notice.
//
// Configuration: the desk's entry of `desks` and the `risk` section are read from the live
// configuration at every use, so a change made at run time applies at the next read. Only the
// display name, slot, icon, strategy, parameters and crypto set are fixed at construction.
//
// Thread safety: one desk is used by its own thread only (run_forever, or tests calling tick);
// `stop` may be called from any thread. The journal, the terminal client and the analyst desk do
// their own locking; `runtime.watch` readings are published through the live configuration.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "ai/reviewer.h"
#include "broker/bar_table.h"
#include "broker/mt5_client.h"
#include "core/clock.h"
#include "core/live_config.h"
#include "core/value.h"
#include "journal/journal.h"
#include "risk/gate.h"
#include "risk/plan.h"
#include "strategies/registry.h"

namespace brontix {

// The icon that prefixes a desk's Telegram notices, by slot; "📈" for a slot not listed.
const std::string& slot_icon(const std::string& slot);
// The listed slots in order: "scalper", "aggr", "nonstop".
extern const std::vector<std::pair<std::string, std::string>> SLOT_ICON;

// The signal of the last closed bar of one symbol.
struct DeskSignal {
  std::string bar;  // the bar's open time, "%Y-%m-%d %H:%M:%S", broker server clock
  int side = 0;     // 1 buy, -1 sell, 0 none
  double sl = 0.0;  // stop distance, price units
  double tp = 0.0;  // target distance, price units
  double atr = 0.0;
  Frames frames;  // the tables the signal was computed on
};

// The AI review's answer: (verdict, confidence, stages by role name).
using ReviewAnswer = ai::ReviewResult;

// Sends one Telegram notice (the production sender is notify::send).
using NoticeFn = std::function<void(const std::string&)>;

// Optional collaborators of a desk.
struct DeskOptions {
  const Clock* clock = nullptr;  // desk time; the system clock when none
  ai::Reviewer* ai = nullptr;    // the analyst desk, or none
  NoticeFn notify;               // the notice sender; notify::send when empty
  // Replace the registry's entry and watch function of the desk's strategy (scripted tests).
  const StrategyEntry* strategy = nullptr;
  WatchFn watch = nullptr;
};

// A volume scaled by `factor` and brought to the nearest whole number of the instrument's volume
// step (halves to even), with the step's decimals, never below the instrument's minimum.
double resized_volume(double volume, double factor, const SymbolSpec& spec);

class RuleDesk {
 public:
  // Builds the desk of `desks[key]`. `cfg`, `mt`, `journal` and the options' clock and reviewer
  // must outlive the desk. Throws KeyError naming the key when `desks`, the desk's entry, `risk`
  // or the entry's `strategy` is missing, or naming the strategy when the registry lacks it.
  // Writes nothing to the journal or the terminal.
  RuleDesk(LiveConfig& cfg, std::string key, MT5Client& mt, Journal& journal,
           DeskOptions options = {});

  const std::string& key() const { return key_; }
  const std::string& name() const { return name_; }
  const std::string& agent() const { return agent_; }
  const std::string& icon() const { return icon_; }
  const std::string& entry_tf() const { return entry_tf_; }
  const std::vector<std::string>& needs() const { return needs_; }
  const Value& params() const { return params_; }
  const std::set<std::string>& crypto() const { return crypto_; }
  const std::map<std::string, std::string>& last_bar() const { return last_bar_; }

  // The desk's agent status: an "idle" text is held back within 2 minutes after a statement
  // and when it repeats the last status text; any other state is always written.
  void status(const std::string& state, const std::string& text, const std::string& symbol = "");
  // A desk statement: status "talking", one event of `kind`, and (with `tg`) the notice
  // icon + " " + name + ": " + text.
  void say(const std::string& text, const std::string& symbol = "", const std::string& kind = "say",
           bool tg = true);
  // What a statement does besides its status and event: the desk's last words and their time,
  // and (with `tg`) its notice.
  void spoke(const std::string& text, bool tg);
  // (allowed, reason): the weekend and the desk's entry windows (UTC hours, start included).
  std::pair<bool, std::string> in_session(UtcTime now) const;
  // Closed profit of the desk's trades today plus profit and swap of its open positions.
  double desk_pnl_today();
  // The entry gate's answer for this desk now.
  GateVerdict gate(UtcTime now, bool is_crypto);
  // The bar tables of every needed timeframe (320 requested), or none when one is missing.
  std::optional<Frames> frames(const std::string& sym);
  // Stores the price-watch reading of `base` when the strategy has a watch function; never
  // throws (failures are logged at debug level).
  void watch(const std::string& base, const std::string& sym, const Frames& fr);
  // The signal of the last closed bar, or none.
  std::optional<DeskSignal> signal(const std::string& sym, const std::string& base = "");
  // One entry attempt for one tradeable symbol (at most one decision per closed bar).
  void try_enter(const std::string& base, const std::string& sym, UtcTime now, const Value& news);
  // The review context of a candidate trade (13 keys in order).
  Value review_context(const std::string& base, const std::string& sym, const std::string& side,
                       const Plan& plan, const DeskSignal& sig, const Value& news, UtcTime now);
  // Asks the analyst desk to judge the candidate trade; the answer is passed on unchanged.
  // Errors while the context is built pass to the caller.
  ReviewAnswer review(const std::string& base, const std::string& sym, const std::string& side,
                      const Plan& plan, const DeskSignal& sig, const Value& news, UtcTime now);
  // Books closes, closes by time and before the weekend, trails, settles paper trades. On the
  // desk's first pass and on the first pass after the terminal connection was made again
  // (MT5Client::connections changed), it first takes over every position of its magic number
  // that has no open journal row: the row is written from what the terminal holds (its opening
  // time as the row's opening time) with a "warn" statement and a notice, and from then on the
  // position is managed and booked like the desk's own. Errors of single rows are logged and the
  // other rows still run (a take-over that failed is tried again on the next pass); an error of
  // the terminal's or the journal's listings ends the call.
  void manage(UtcTime now);
  // One pass.
  void tick();
  // The thread body: passes every `poll_seconds` until `stop`. Never throws.
  void run_forever();
  // Ends run_forever (after the running pass); callable from any thread.
  void stop();
  bool stopped() const;

 private:
  struct View;
  View view() const;
  UtcTime now() const;
  void notice(const std::string& text);
  bool waits_for_stop(std::chrono::milliseconds d);
  struct OpenPositions {
    std::vector<TerminalPosition> list;
    std::set<std::int64_t> tickets;
  };
  // Takes over the listed positions without an open journal row; false when one failed.
  bool adopt_unbooked(const View& v, UtcTime now, const OpenPositions& open);
  void book_closes(const View& v, const OpenPositions& open);
  void close_or_trail(const View& v, UtcTime now, const OpenPositions& open);
  void settle_shadows(const View& v, UtcTime now);
  void settle_shadow(const Row& row, UtcTime now);

  LiveConfig& cfg_;
  std::string key_;
  std::string name_;
  std::string agent_;
  std::string icon_;
  MT5Client& mt_;
  Journal& j_;
  ai::Reviewer* ai_;
  const Clock& clock_;
  NoticeFn notify_;
  StrategyFn strategy_ = nullptr;
  std::string entry_tf_;
  std::vector<std::string> needs_;
  WatchFn watch_fn_ = nullptr;
  Value params_;
  std::map<std::string, std::string> last_bar_;
  std::string last_status_;
  std::optional<UtcTime> said_at_;
  std::set<std::string> crypto_;
  // MT5Client::connections() at the last complete take-over pass; none before the first.
  std::optional<std::uint64_t> reconciled_;

  mutable std::mutex stop_mu_;
  std::condition_variable stop_cv_;
  bool stop_ = false;
};

}  // namespace brontix
