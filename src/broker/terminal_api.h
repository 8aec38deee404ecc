#pragma once
// The terminal interface: the operations of the MetaTrader 5 terminal that the broker client
// calls, with the records they answer and the terminal's named constants.
//
// One interface object serves the whole process (`backend()`); `use_backend` replaces it for
// every client at once. With none installed the terminal package counts as absent: `connect`
// refuses with a user-facing message and every other client operation fails with an error.
//
// Callers hold the terminal lock (`terminal_lock()`) around every call, so an implementation is
// called by one thread at a time. Answers that may be "none" are std::optional; a list answer
// may be none or empty, and callers treat both alike. Bar, tick, deal and position times are
// whole seconds on the broker server's clock (ServerTime), never UTC.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/clock.h"

namespace brontix {

// The terminal's named constants (the numbers the vendor's terminal uses).
namespace mt5 {
// Timeframes.
inline constexpr int TIMEFRAME_M1 = 1;
inline constexpr int TIMEFRAME_M5 = 5;
inline constexpr int TIMEFRAME_M15 = 15;
inline constexpr int TIMEFRAME_M30 = 30;
inline constexpr int TIMEFRAME_H1 = 16385;
inline constexpr int TIMEFRAME_H4 = 16388;
inline constexpr int TIMEFRAME_D1 = 16408;
inline constexpr int TIMEFRAME_W1 = 32769;
// Minutes of a timeframe constant from M1 to D1; 0 for any other.
constexpr int timeframe_minutes(int timeframe) noexcept {
  switch (timeframe) {
    case TIMEFRAME_M1:
    case TIMEFRAME_M5:
    case TIMEFRAME_M15:
    case TIMEFRAME_M30:
      return timeframe;
    case TIMEFRAME_H1:
      return 60;
    case TIMEFRAME_H4:
      return 240;
    case TIMEFRAME_D1:
      return 1440;
    default:
      return 0;
  }
}
// Order and position types.
inline constexpr int ORDER_TYPE_BUY = 0;
inline constexpr int ORDER_TYPE_SELL = 1;
inline constexpr int POSITION_TYPE_BUY = 0;
inline constexpr int POSITION_TYPE_SELL = 1;
// Request actions, lifetime and filling of an order.
inline constexpr int TRADE_ACTION_DEAL = 1;
inline constexpr int TRADE_ACTION_SLTP = 6;
inline constexpr int ORDER_TIME_GTC = 0;
inline constexpr int ORDER_FILLING_FOK = 0;
inline constexpr int ORDER_FILLING_IOC = 1;
inline constexpr int ORDER_FILLING_RETURN = 2;
// Bits of SymbolInfo::filling_mode (the filling types an instrument allows).
inline constexpr int SYMBOL_FILLING_FOK = 1;
inline constexpr int SYMBOL_FILLING_IOC = 2;
// Result codes of order_send.
inline constexpr int TRADE_RETCODE_PLACED = 10008;
inline constexpr int TRADE_RETCODE_DONE = 10009;
inline constexpr int TRADE_RETCODE_REJECT = 10006;
inline constexpr int TRADE_RETCODE_INVALID_STOPS = 10016;
inline constexpr int TRADE_RETCODE_MARKET_CLOSED = 10018;
inline constexpr int TRADE_RETCODE_NO_MONEY = 10019;
// Deal types and directions.
inline constexpr int DEAL_TYPE_BUY = 0;
inline constexpr int DEAL_TYPE_SELL = 1;
inline constexpr int DEAL_TYPE_BALANCE = 2;
inline constexpr int DEAL_ENTRY_IN = 0;
inline constexpr int DEAL_ENTRY_OUT = 1;
inline constexpr int DEAL_ENTRY_INOUT = 2;
inline constexpr int DEAL_ENTRY_OUT_BY = 3;
// Account trade modes.
inline constexpr int ACCOUNT_TRADE_MODE_DEMO = 0;
inline constexpr int ACCOUNT_TRADE_MODE_CONTEST = 1;
inline constexpr int ACCOUNT_TRADE_MODE_REAL = 2;
// Instrument trade modes.
inline constexpr int SYMBOL_TRADE_MODE_DISABLED = 0;
inline constexpr int SYMBOL_TRADE_MODE_LONGONLY = 1;
inline constexpr int SYMBOL_TRADE_MODE_SHORTONLY = 2;
inline constexpr int SYMBOL_TRADE_MODE_CLOSEONLY = 3;
inline constexpr int SYMBOL_TRADE_MODE_FULL = 4;
}  // namespace mt5

// The reason of the terminal's last failure.
struct TerminalError {
  int code = 0;
  std::string description;
  // The reason as plain text, as the vendor's package shows it: "(-10003, 'IPC initialize
  // failed')".
  std::string text() const;
  bool operator==(const TerminalError&) const = default;
};

// The logged-in trading account.
struct TerminalAccount {
  std::int64_t login = 0;
  int trade_mode = mt5::ACCOUNT_TRADE_MODE_DEMO;
  int leverage = 0;
  double balance = 0.0;
  double credit = 0.0;
  double profit = 0.0;
  double equity = 0.0;
  double margin = 0.0;
  double margin_free = 0.0;
  double margin_level = 0.0;
  std::string name;
  std::string server;
  std::string currency;  // deposit currency
  std::string company;
  bool operator==(const TerminalAccount&) const = default;
};

// The terminal itself.
struct TerminalInfo {
  bool connected = true;
  bool trade_allowed = false;  // the terminal's algorithmic-trading switch
  int build = 0;
  std::string name;
  std::string company;
  std::string path;
  bool operator==(const TerminalInfo&) const = default;
};

// One instrument as the broker offers it.
struct SymbolInfo {
  std::string name;
  std::string description;
  std::string path;
  std::string currency_base;
  std::string currency_profit;
  std::string currency_margin;
  bool visible = true;
  bool select = true;
  int digits = 5;
  double point = 0.00001;
  std::int64_t spread = 0;  // current spread, points
  double bid = 0.0;
  double ask = 0.0;
  ServerTime time{};  // time of the last quote
  double trade_tick_size = 0.00001;
  double trade_tick_value = 1.0;  // money of one tick for one lot, account currency
  double trade_contract_size = 100000.0;
  double volume_min = 0.01;
  double volume_max = 100.0;
  double volume_step = 0.01;
  int trade_stops_level = 0;  // minimum stop distance from the price, points
  int trade_freeze_level = 0;
  int filling_mode = mt5::SYMBOL_FILLING_FOK;  // bit set of SYMBOL_FILLING_*
  int trade_mode = mt5::SYMBOL_TRADE_MODE_FULL;
  bool operator==(const SymbolInfo&) const = default;
};

// The last tick of an instrument.
struct TerminalTick {
  ServerTime time{};
  double bid = 0.0;
  double ask = 0.0;
  double last = 0.0;
  std::uint64_t volume = 0;
  std::int64_t time_msc = 0;  // milliseconds, server clock
  std::uint32_t flags = 0;
  double volume_real = 0.0;
  bool operator==(const TerminalTick&) const = default;
};

// One bar as the terminal lists it.
struct TerminalRate {
  ServerTime time{};  // opening time
  double open = 0.0;
  double high = 0.0;
  double low = 0.0;
  double close = 0.0;
  std::int64_t tick_volume = 0;
  std::int64_t spread = 0;  // points
  std::int64_t real_volume = 0;
  bool operator==(const TerminalRate&) const = default;
};

// One open position.
struct TerminalPosition {
  std::int64_t ticket = 0;
  std::int64_t identifier = 0;
  std::string symbol;
  int type = mt5::POSITION_TYPE_BUY;
  std::int64_t magic = 0;
  double volume = 0.0;  // lots
  double price_open = 0.0;
  double price_current = 0.0;
  double sl = 0.0;                 // 0 when not set
  double tp = 0.0;                 // 0 when not set
  double profit = 0.0;             // floating result without swap and commission
  std::optional<double> swap;      // missing in some records
  std::optional<ServerTime> time;  // opening time; missing in some records
  std::string comment;
  bool operator==(const TerminalPosition&) const = default;
};

// Which positions positions_get lists: all (nothing set), one symbol's, or one ticket's.
struct PositionsQuery {
  std::optional<std::string> symbol;
  std::optional<std::int64_t> ticket;
  static PositionsQuery all() { return {}; }
  static PositionsQuery of_symbol(std::string s) { return {std::move(s), std::nullopt}; }
  static PositionsQuery of_ticket(std::int64_t t) { return {std::nullopt, t}; }
  bool operator==(const PositionsQuery&) const = default;
};

// An order request. Fields left empty are absent from the request.
struct TerminalOrderRequest {
  int action = mt5::TRADE_ACTION_DEAL;
  std::string symbol;
  std::optional<double> volume;
  std::optional<int> type;
  std::optional<std::int64_t> position;
  std::optional<double> price;
  std::optional<double> sl;
  std::optional<double> tp;
  std::optional<int> deviation;  // points
  std::int64_t magic = 0;
  std::optional<std::string> comment;
  std::optional<int> type_time;
  std::optional<int> type_filling;
  bool operator==(const TerminalOrderRequest&) const = default;
};

// The terminal's answer to an order request.
struct TerminalOrderResult {
  int retcode = 0;
  std::int64_t deal = 0;
  std::int64_t order = 0;  // ticket of the order placed
  double volume = 0.0;
  double price = 0.0;  // fill price; 0 when not reported
  double bid = 0.0;
  double ask = 0.0;
  std::string comment;  // the broker's text
  std::int64_t request_id = 0;
  bool operator==(const TerminalOrderResult&) const = default;
};

// One deal of the account history.
struct TerminalDeal {
  std::int64_t ticket = 0;
  std::int64_t order = 0;
  ServerTime time{};
  std::int64_t time_msc = 0;
  int type = mt5::DEAL_TYPE_BUY;
  int entry = mt5::DEAL_ENTRY_IN;
  std::int64_t magic = 0;
  std::int64_t position_id = 0;
  double volume = 0.0;
  double price = 0.0;
  double commission = 0.0;
  double swap = 0.0;
  double profit = 0.0;
  std::optional<double> fee;  // missing in some records; counts as 0.0
  std::string symbol;
  std::string comment;
  bool operator==(const TerminalDeal&) const = default;
};

// The terminal's client interface. Implementations: the simulated terminal, test doubles.
class TerminalApi {
 public:
  virtual ~TerminalApi() = default;

  // Opens the connection to the terminal; true when connected.
  virtual bool initialize() = 0;
  // Closes the connection.
  virtual void shutdown() = 0;
  // The reason of the last failure.
  virtual TerminalError last_error() = 0;
  // The logged-in account; none when nobody is logged in or the connection is gone.
  virtual std::optional<TerminalAccount> account_info() = 0;
  // The terminal's own record; none when the connection is gone.
  virtual std::optional<TerminalInfo> terminal_info() = 0;
  // Every instrument the broker offers, in the terminal's order; none or empty when none.
  virtual std::optional<std::vector<SymbolInfo>> symbols_get() = 0;
  // One instrument by its broker name; none when the broker has no such symbol.
  virtual std::optional<SymbolInfo> symbol_info(const std::string& name) = 0;
  // Selects (enable true) an instrument for use; true when done.
  virtual bool symbol_select(const std::string& name, bool enable) = 0;
  // The last tick; none when the terminal has none.
  virtual std::optional<TerminalTick> symbol_info_tick(const std::string& name) = 0;
  // Up to `count` bars counted back from position `start` (0 is the bar still forming), oldest
  // first; none or empty when there are none.
  virtual std::optional<std::vector<TerminalRate>> copy_rates_from_pos(const std::string& name,
                                                                       int timeframe, int start,
                                                                       int count) = 0;
  // False when this terminal offers no copy_rates_range; callers then do not call it.
  virtual bool has_copy_rates_range() const { return true; }
  // The bars that open between `start` and `end`, oldest first; none or empty when there are
  // none. The instants are compared with bar times by their seconds since 1970, unshifted.
  virtual std::optional<std::vector<TerminalRate>> copy_rates_range(const std::string& name,
                                                                    int timeframe, UtcTime start,
                                                                    UtcTime end) = 0;
  // Signed profit in the account currency of `volume` opened at `price_open` and closed at
  // `price_close`; none when it cannot be computed.
  virtual std::optional<double> order_calc_profit(int order_type, const std::string& name,
                                                  double volume, double price_open,
                                                  double price_close) = 0;
  // Margin in the account currency; none when it cannot be computed.
  virtual std::optional<double> order_calc_margin(int order_type, const std::string& name,
                                                  double volume, double price) = 0;
  // Sends one order request; none when the terminal did not take it.
  virtual std::optional<TerminalOrderResult> order_send(const TerminalOrderRequest& request) = 0;
  // Open positions in the terminal's order; none or empty when none.
  virtual std::optional<std::vector<TerminalPosition>> positions_get(
      const PositionsQuery& query) = 0;
  // Every deal of one position, whatever its age, in the terminal's order; none or empty when
  // none.
  virtual std::optional<std::vector<TerminalDeal>> history_deals_get(std::int64_t position) = 0;
};

// Installs `api` as the terminal interface of every client (nullptr removes it). Thread-safe.
void use_backend(std::shared_ptr<TerminalApi> api);
// The installed terminal interface, or nullptr when the terminal package is absent.
// Thread-safe; the caller's copy stays valid after a replacement.
std::shared_ptr<TerminalApi> backend();

// The one process-wide terminal lock (re-entrant). Every broker client operation holds it for
// its whole run; code that calls backend() directly takes it around each call.
std::recursive_mutex& terminal_lock();

}  // namespace brontix
