#pragma once
// MT5Client: the system's only road to the trading terminal. Connection, symbol resolution,
// instrument records, ticks, market hours, bars, profit and margin calculators, orders,
// positions, deal history and the account snapshot.
//
// Thread safety: every operation (except the constructor, is_buy and filling) holds the one
// process-wide terminal lock (terminal_lock()) for its whole run, nested calls included, so one
// thread's exchange with the terminal is never interleaved with another's. The client's caches
// are touched only under that lock; other code reads them through the locked accessors below.
//
// Errors: broker refusals and missing answers are reported (false, none, a result with a
// message); a failed connection, an unknown instrument in spec(), an unknown timeframe code and
// an absent terminal interface throw.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "broker/bar_table.h"
#include "broker/snapshot.h"
#include "broker/terminal_api.h"
#include "core/clock.h"

namespace brontix {

// Candidate broker names of a base symbol, tried in order; any other base has itself alone.
extern const std::map<std::string, std::vector<std::string>> ALIASES;

// Timeframe code to the terminal's timeframe constant. No other code is accepted.
inline constexpr std::pair<std::string_view, int> TF_MAP_NAMES[] = {
    {"M1", mt5::TIMEFRAME_M1},   {"M5", mt5::TIMEFRAME_M5}, {"M15", mt5::TIMEFRAME_M15},
    {"M30", mt5::TIMEFRAME_M30}, {"H1", mt5::TIMEFRAME_H1}, {"H4", mt5::TIMEFRAME_H4},
    {"D1", mt5::TIMEFRAME_D1},
};

// The terminal constant of a timeframe code; throws KeyError for a code outside TF_MAP_NAMES.
int timeframe_constant(std::string_view tf);

// An instrument's trading record, built fresh from the terminal on every request.
struct SymbolSpec {
  std::string name;  // broker symbol as requested
  int digits = 0;
  double point = 0.0;
  double tick_size = 0.0;
  double tick_value = 0.0;  // money of one tick for one lot, account currency
  double volume_min = 0.0;
  double volume_max = 0.0;
  double volume_step = 0.0;
  int stops_level = 0;  // minimum stop distance, points
  int filling_mode = 0;
  int trade_mode = 0;
  bool operator==(const SymbolSpec&) const = default;
};

// The answer of open_market: on success the new position's ticket and its fill price.
struct OpenResult {
  bool ok = false;
  std::string message;
  std::optional<std::int64_t> ticket;
  std::optional<double> price;
};

// A position's settlement so far: net money over all its deals, and its newest exit deal.
struct ClosedResult {
  double net = 0.0;
  double exit_price = 0.0;     // of the newest exit deal
  std::int64_t exit_deal = 0;  // the newest exit deal's ticket
  double exit_net = 0.0;       // the newest exit deal's own profit, commission, swap and fee
};

// Commission and swap booked so far on a position.
struct PositionCosts {
  double commission = 0.0;
  double swap = 0.0;
};

using MagicSet = std::set<std::int64_t>;

class RepeatLog;

class MT5Client {
 public:
  // Waits the given time; replaced in tests so nobody sleeps for real.
  using SleepFn = std::function<void(std::chrono::milliseconds)>;

  // No terminal call. `clock` (kept by reference; must outlive the client) stamps the snapshot
  // and ages its caches; `sleep` is the reconnect wait (real sleep when empty).
  explicit MT5Client(std::int64_t magic, const Clock& clock = SystemClock::instance(),
                     SleepFn sleep = {});
  ~MT5Client();
  MT5Client(const MT5Client&) = delete;
  MT5Client& operator=(const MT5Client&) = delete;

  std::int64_t magic() const { return magic_; }

  // ---- connection and account ----
  // Opens the connection and checks that an account is logged in. Throws std::runtime_error
  // whose message is the user-facing text when the interface is absent, the terminal cannot be
  // reached or nobody is logged in.
  void connect();
  // Reconnects (shutdown, 3 s wait, connect) when the terminal or the account is gone; the
  // error of connect passes on. Holds the lock during the wait.
  void ensure_connected();
  // How many connects of any client of this process have succeeded so far (0 before the
  // first). The terminal connection is shared by all clients, so a changed count tells every
  // holder that the connection was made again (a start or a reconnect). Any thread.
  static std::uint64_t connections();
  // True for a demo account; throws when no account is logged in.
  bool is_demo();
  // The terminal's algorithmic-trading switch; false when the terminal record is missing.
  bool algo_trading_enabled();
  // The logged-in account, or none.
  std::optional<TerminalAccount> account();

  // ---- symbols, instrument records, ticks, market hours ----
  // The broker's name of a base symbol, or none when the broker lacks it. Hits are kept for the
  // life of the client; a miss is kept only when the broker's symbol list was non-empty.
  std::optional<std::string> resolve_symbol(const std::string& base);
  // Throws std::runtime_error when the terminal does not know the symbol.
  SymbolSpec spec(const std::string& symbol);
  std::optional<TerminalTick> tick(const std::string& symbol);
  // Tradeable and its newest one-minute bar no older than max_tick_age_min minutes, measured
  // against the newest tick over the client's resolved symbols.
  bool market_open(const std::string& symbol, int max_tick_age_min = 10);
  // The broker server's clock minus UTC, estimated from the newest tick over the resolved
  // symbols and rounded to a quarter hour; none when no tick is within 2 minutes of a quarter
  // hour from UTC now (no tick, or a stale one while markets are closed) or the result lies
  // outside -12 h .. +14 h.
  std::optional<std::chrono::seconds> server_offset();

  // ---- bars ----
  // The newest closed bars (the forming bar dropped); none below 50 bars received.
  std::optional<BarTable> rates(const std::string& symbol, std::string_view tf, int count = 300);
  // The bars of a range as the terminal gives them; none when empty or unsupported.
  std::optional<BarTable> rates_range(const std::string& symbol, std::string_view tf, UtcTime start,
                                      UtcTime end);

  // ---- calculators ("buy" exactly means buy; any other side is a sell) ----
  std::optional<double> loss_at(const std::string& symbol, std::string_view side, double volume,
                                double entry, double sl);
  std::optional<double> margin_for(const std::string& symbol, std::string_view side, double volume,
                                   double price);
  // The grid price at which the position's money reaches `usd`, rounded in its favour.
  std::optional<double> price_for_profit(const std::string& symbol, std::string_view side,
                                         double volume, double entry, double usd);

  // ---- orders and positions ----
  // Open positions of one symbol (all when empty) whose magic is in `magics` (this client's
  // own magic when none).
  std::vector<TerminalPosition> positions(const std::string& symbol = "",
                                          const std::optional<MagicSet>& magics = std::nullopt);
  // The open position with `ticket`; with `magics` given its magic must be in it.
  std::optional<TerminalPosition> position_by_ticket(
      std::int64_t ticket, const std::optional<MagicSet>& magics = std::nullopt);
  static bool is_buy(const TerminalPosition& p) { return p.type == mt5::POSITION_TYPE_BUY; }
  // Filling type for an instrument: fill-or-kill, else immediate-or-cancel, else return.
  static int filling(const SymbolSpec& spec);
  // Sends a market order with this client's magic; never throws for a broker refusal.
  OpenResult open_market(const std::string& symbol, std::string_view side, double volume, double sl,
                         double tp, std::string_view comment);
  // Moves the stop, keeping the target; false (and a WARNING) unless the broker did it.
  bool modify_sl(const TerminalPosition& p, double new_sl);
  // Closes the position, or `volume` of it (capped at its volume); false (and a WARNING)
  // unless the broker did it.
  bool close_position(const TerminalPosition& p, std::optional<double> volume = std::nullopt);

  // ---- deal history ----
  // Net money over all deals and the newest exit deal; none when there is no exit deal yet (a
  // partial close is an exit deal of a position still open).
  std::optional<ClosedResult> closed_result(std::int64_t position_ticket);
  PositionCosts position_costs(std::int64_t ticket);

  // ---- snapshot ----
  // The account picture: prices of the resolved `bases` and the positions of this client's
  // magic ("ai") and of `extra_magics` (magic to desk key, in order). Empty without an account.
  TerminalSnapshot snapshot(
      const std::vector<std::string>& bases,
      const std::vector<std::pair<std::int64_t, std::string>>& extra_magics = {});

  // ---- locked accessors of the symbol caches ----
  // The hits (base, broker name) in the order they were resolved.
  std::vector<std::pair<std::string, std::string>> resolved() const;
  // The first base, in resolution order, resolved to `broker`; none when there is none.
  std::optional<std::string> base_for(const std::string& broker) const;
  // The remembered misses.
  std::set<std::string> missing() const;
  // Forgets the remembered misses, so the next resolve_symbol asks the broker again.
  void forget_missing();
  // The client's failure lines (connection, missing symbols, refused closes and stop moves) are
  // written once per run of equal lines; this closes every run, writing the repeat counts (the
  // start-up retry calls it once it has passed).
  void end_log_runs();

 private:
  std::int64_t server_now_estimate();
  // Sends a position's stop move or close: true when the terminal carried it out (ending the
  // failure run under `key`); else writes "<failure> nije uspelo: <reason>" once per run of
  // equal lines and answers false. Call under the terminal lock.
  bool send_position_request(const TerminalOrderRequest& req, const std::string& key,
                             const std::string& failure);
  std::optional<std::string> resolved_locked(const std::string& base) const;
  std::optional<std::string> base_for_locked(const std::string& broker) const;

  std::int64_t magic_;
  const Clock& clock_;
  SleepFn sleep_;
  std::unique_ptr<RepeatLog> repeats_;  // the "mt5" lines that retries repeat
  // Guarded by terminal_lock().
  std::vector<std::pair<std::string, std::string>> resolved_;
  std::unordered_map<std::string, std::string> resolved_index_;
  std::set<std::string> missing_;
  std::unordered_map<std::string, std::pair<double, std::vector<double>>> spark_cache_;
  std::unordered_map<std::int64_t, std::pair<double, PositionCosts>> cost_cache_;
};

}  // namespace brontix
