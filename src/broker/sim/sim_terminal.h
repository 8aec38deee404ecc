#pragma once
// The simulated trading terminal: an in-process broker behind the terminal interface. It offers
// configured instruments with quotes and bars (replayed history files or seeded synthetic
// prices; the crosses quoted from their USD legs), market hours, a hedging account with market
// orders, stops and targets, partial closes, a daily swap and a deal history, and the profit and
// margin calculators. Its books are saved after every change and read back at start, with the
// anchoring of replayed history, so a restart keeps the broker's state and its past prices.
//
// Time comes from the injected clock: the server clock is UTC plus the configured offset, and
// every call first brings the broker up to now (new bars, stops and targets reached by the ticks
// since the previous call, in time order), so a manual clock drives it in tests.
//
// Thread-safe: one internal mutex serialises every call.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "broker/sim/instrument.h"
#include "broker/terminal_api.h"
#include "core/clock.h"

namespace brontix {

namespace sim {
class Markets;
struct Book;
}  // namespace sim

struct SimConfig {
  std::vector<SimInstrument> instruments = default_instruments();
  double balance = 10000.0;  // starting balance of a new account
  int leverage = 100;
  std::string currency = "USD";                  // deposit currency
  bool live = false;                             // false: a demo account
  std::int64_t login = 5012345;                  // login of a new account
  std::chrono::seconds server_offset{2 * 3600};  // server clock minus UTC, whole minutes
  std::uint64_t seed = 1;
  std::filesystem::path history_dir;  // folder of <BASE>_M1.csv files; empty: none
  std::filesystem::path state_file;   // the saved books; empty: nothing is saved or read
  bool always_open = false;           // quote and trade every market through the weekend
  int history_days = 80;              // bar history kept, days
};

// The exit code of the process ended by SimFaults::exit_after_fill.
inline constexpr int kSimExitAfterFill = 75;

// Failure switches for tests; all off by default.
struct SimFaults {
  bool disconnected = false;            // initialize fails and the connection counts as gone
  bool no_account = false;              // nobody logged in: account_info answers none
  bool algo_trading_off = false;        // the terminal's algorithmic-trading switch is off
  std::set<std::string> missing_ticks;  // broker or base symbols without a tick
  bool refuse_orders = false;           // every order is rejected (TRADE_RETCODE_REJECT)
  bool order_send_none = false;         // order_send answers none
  bool delay_new_positions = false;     // a new position is missing from its first listing
  // The process ends at once (_exit with kSimExitAfterFill) right after a new position was filled
  // and saved, before the caller hears of it: a crash between the broker's fill and the caller's
  // own record of it.
  bool exit_after_fill = false;
};

class RepeatLog;

class SimTerminal final : public TerminalApi {
 public:
  // Reads the saved books from config.state_file when there are any, else opens a new account
  // with the configured balance. A saved file that cannot be read or holds a value out of range
  // is set aside with its deal log as "<file>.bad" (or "<file>.bad.N", never replacing an
  // earlier one), logged as an error, and a new account is opened. A saved position on an
  // instrument no longer configured is closed at its opening price with a warning. `clock`
  // must outlive the terminal.
  //
  // A change (order, close, stop move, stops and targets reached, swap) is kept only once it is
  // saved: when the save fails, it is undone, logged as an error, and an order_send is answered
  // with retcode 10011 (request processing error). How far stops were checked is saved with
  // every save and at shutdown and destruction.
  SimTerminal(SimConfig config, const Clock& clock);
  ~SimTerminal() override;

  bool initialize() override;
  void shutdown() override;
  TerminalError last_error() override;
  std::optional<TerminalAccount> account_info() override;
  std::optional<TerminalInfo> terminal_info() override;
  std::optional<std::vector<SymbolInfo>> symbols_get() override;
  std::optional<SymbolInfo> symbol_info(const std::string& name) override;
  bool symbol_select(const std::string& name, bool enable) override;
  std::optional<TerminalTick> symbol_info_tick(const std::string& name) override;
  std::optional<std::vector<TerminalRate>> copy_rates_from_pos(const std::string& name,
                                                               int timeframe, int start,
                                                               int count) override;
  std::optional<std::vector<TerminalRate>> copy_rates_range(const std::string& name, int timeframe,
                                                            UtcTime start, UtcTime end) override;
  std::optional<double> order_calc_profit(int order_type, const std::string& name, double volume,
                                          double price_open, double price_close) override;
  std::optional<double> order_calc_margin(int order_type, const std::string& name, double volume,
                                          double price) override;
  std::optional<TerminalOrderResult> order_send(const TerminalOrderRequest& request) override;
  std::optional<std::vector<TerminalPosition>> positions_get(const PositionsQuery& query) override;
  std::optional<std::vector<TerminalDeal>> history_deals_get(std::int64_t position) override;

  void set_faults(SimFaults faults);
  SimFaults faults() const;
  // The server clock now.
  ServerTime server_now() const;
  const SimConfig& config() const { return config_; }

 private:
  std::int64_t now_seconds() const;
  void sync();
  // Saves the books; false (logged) when that failed.
  bool save();
  void save_checked_to();
  bool online();
  bool tick_missing(std::size_t market) const;
  SymbolInfo info_of(std::size_t market);

  SimConfig config_;
  const Clock& clock_;
  mutable std::mutex mu_;
  std::unique_ptr<sim::Markets> markets_;
  std::unique_ptr<sim::Book> book_;
  SimFaults faults_;
  bool connected_ = false;
  TerminalError error_{1, "Success"};
  std::int64_t now_ = 0;           // server second of the current call
  std::set<std::int64_t> hidden_;  // new positions left out of their first listing
  std::int64_t request_id_ = 0;
  std::int64_t saved_checked_to_ = INT64_MIN;
  std::unique_ptr<RepeatLog> save_log_;  // a failing save is logged once per run
};

}  // namespace brontix
