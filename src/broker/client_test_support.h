/*
 * Lets broker tests run without a real terminal. A test fills the fields of a FakeTerminal,
 * installs it through BackendScope and calls the client, whose requests are then answered from
 * those fields. Where calls must be counted or scripted, a MockTerminal is installed instead and
 * passes everything else to a fake. The bar and tick helpers build rows from epoch seconds on the
 * server clock. BackendScope and LogCapture both change shared state and undo it in their
 * destructors, so they must live as long as the code under test runs.
 */
#pragma once
// Test support for the broker client: a small in-memory terminal (FakeTerminal), a gmock
// terminal that delegates to it by default (MockTerminal, for call counting), and a capture of
// the log lines. Included by tests only.
#include <gmock/gmock.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/dist_sink.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "broker/terminal_api.h"
#include "core/log.h"

namespace brontix::testing_support {

// A terminal held in plain fields; tests set what it answers.
class FakeTerminal : public TerminalApi {
 public:
  bool init_ok = true;
  // Returned by every last_error call, whether or not anything failed before it.
  TerminalError error{-10003, "IPC initialize failed"};
  // Unset means no account is logged in, which is how a new fake starts.
  std::optional<TerminalAccount> account;
  std::optional<TerminalInfo> info = TerminalInfo{};
  // Unset and empty differ: unset makes symbols_get give no value, empty gives an empty list.
  std::optional<std::vector<SymbolInfo>> symbols;  // symbols_get; also the symbol_info source
  // Names that symbol_select refuses even though symbol_info still finds them.
  std::set<std::string> unselectable;
  std::map<std::string, TerminalTick> ticks;
  // Keyed by symbol name and terminal timeframe constant, not by a code such as "H1". A missing
  // key means no data, not an empty list.
  std::map<std::pair<std::string, int>, std::vector<TerminalRate>> bars;  // oldest first
  bool range_supported = true;
  // Takes order type, symbol, volume, open price and close price. While unset, the calculator has
  // no answer.
  std::function<std::optional<double>(int, const std::string&, double, double, double)> profit;
  std::function<std::optional<double>(int, const std::string&, double, double)> margin;
  // Every request given to order_send, in order, including those that get no result.
  std::vector<TerminalOrderRequest> sent;
  // The answer to every order. Sending one does not create a position; a test adds that to
  // open_positions itself.
  std::optional<TerminalOrderResult> send_result;
  std::vector<TerminalPosition> open_positions;
  // Keyed by position ticket; a ticket without an entry gives no value.
  std::map<std::int64_t, std::vector<TerminalDeal>> deals;
  int shutdowns = 0;

  // The first call creates the list, which changes symbols_get from no value to a list.
  void add_symbol(SymbolInfo s) {
    if (!symbols) symbols.emplace();
    symbols->push_back(std::move(s));
  }
  static SymbolInfo symbol(std::string name, int digits = 5) {
    SymbolInfo s;
    s.name = std::move(name);
    s.digits = digits;
    // Any digit count other than 2 or 3 gets the five-digit point.
    s.point = digits == 2 ? 0.01 : digits == 3 ? 0.001 : 0.00001;
    return s;
  }

  bool initialize() override { return init_ok; }
  void shutdown() override { ++shutdowns; }
  TerminalError last_error() override { return error; }
  std::optional<TerminalAccount> account_info() override { return account; }
  std::optional<TerminalInfo> terminal_info() override { return info; }
  std::optional<std::vector<SymbolInfo>> symbols_get() override { return symbols; }
  std::optional<SymbolInfo> symbol_info(const std::string& name) override {
    if (symbols) {
      for (const auto& s : *symbols) {
        if (s.name == name) return s;
      }
    }
    return std::nullopt;
  }
  bool symbol_select(const std::string& name, bool) override {
    // Selecting leaves no trace in the fake: the flag is ignored, and the answer depends only on
    // the two name lists.
    return !unselectable.count(name) && symbol_info(name).has_value();
  }
  std::optional<TerminalTick> symbol_info_tick(const std::string& name) override {
    auto it = ticks.find(name);
    if (it == ticks.end()) return std::nullopt;
    return it->second;
  }
  std::optional<std::vector<TerminalRate>> copy_rates_from_pos(const std::string& name, int tf,
                                                               int start, int count) override {
    auto it = bars.find({name, tf});
    if (it == bars.end()) return std::nullopt;
    const auto& all = it->second;
    // Positions count back from the newest bar, as in the terminal: with 1000 bars, start 0 and
    // count 300 take indexes 700 to 999. A count larger than the history is cut at the oldest bar.
    const int end = static_cast<int>(all.size()) - start;
    const int begin = std::max(0, end - count);
    // A start beyond the oldest bar gives an empty list, while an unknown symbol or timeframe
    // gives no value.
    if (end <= 0) return std::vector<TerminalRate>{};
    return std::vector<TerminalRate>(all.begin() + begin, all.begin() + end);
  }
  bool has_copy_rates_range() const override { return range_supported; }
  std::optional<std::vector<TerminalRate>> copy_rates_range(const std::string& name, int tf,
                                                            UtcTime start, UtcTime end) override {
    auto it = bars.find({name, tf});
    if (it == bars.end()) return std::nullopt;
    // The limits are compared with the bars' server-clock seconds as plain numbers, without a time
    // zone shift. Both ends are inclusive, and fractions of a second are dropped.
    const auto s = std::chrono::floor<std::chrono::seconds>(start).time_since_epoch().count();
    const auto e = std::chrono::floor<std::chrono::seconds>(end).time_since_epoch().count();
    std::vector<TerminalRate> out;
    for (const auto& r : it->second) {
      if (epoch_seconds(r.time) >= s && epoch_seconds(r.time) <= e) out.push_back(r);
    }
    return out;
  }
  std::optional<double> order_calc_profit(int type, const std::string& name, double volume,
                                          double open, double close) override {
    if (profit) return profit(type, name, volume, open, close);
    return std::nullopt;
  }
  std::optional<double> order_calc_margin(int type, const std::string& name, double volume,
                                          double price) override {
    if (margin) return margin(type, name, volume, price);
    return std::nullopt;
  }
  std::optional<TerminalOrderResult> order_send(const TerminalOrderRequest& r) override {
    sent.push_back(r);
    return send_result;
  }
  std::optional<std::vector<TerminalPosition>> positions_get(const PositionsQuery& q) override {
    std::vector<TerminalPosition> out;
    for (const auto& p : open_positions) {
      // Filters combine, and an unset one lets everything through. No match gives an empty list,
      // never a missing value.
      if (q.symbol && p.symbol != *q.symbol) continue;
      if (q.ticket && p.ticket != *q.ticket) continue;
      out.push_back(p);
    }
    return out;
  }
  std::optional<std::vector<TerminalDeal>> history_deals_get(std::int64_t position) override {
    auto it = deals.find(position);
    if (it == deals.end()) return std::nullopt;
    return it->second;
  }
};

// A gmock terminal; delegate_to(fake) makes every call answer like the fake unless a test says
// otherwise.
class MockTerminal : public TerminalApi {
 public:
  // Before delegate_to is called, gmock answers with default values: false, zero or an empty
  // optional.
  MOCK_METHOD(bool, initialize, (), (override));
  MOCK_METHOD(void, shutdown, (), (override));
  MOCK_METHOD(TerminalError, last_error, (), (override));
  MOCK_METHOD(std::optional<TerminalAccount>, account_info, (), (override));
  MOCK_METHOD(std::optional<TerminalInfo>, terminal_info, (), (override));
  MOCK_METHOD(std::optional<std::vector<SymbolInfo>>, symbols_get, (), (override));
  MOCK_METHOD(std::optional<SymbolInfo>, symbol_info, (const std::string&), (override));
  MOCK_METHOD(bool, symbol_select, (const std::string&, bool), (override));
  MOCK_METHOD(std::optional<TerminalTick>, symbol_info_tick, (const std::string&), (override));
  MOCK_METHOD(std::optional<std::vector<TerminalRate>>, copy_rates_from_pos,
              (const std::string&, int, int, int), (override));
  // The const qualifier has to be listed here, or the method would not override the const one of
  // the interface.
  MOCK_METHOD(bool, has_copy_rates_range, (), (const, override));
  MOCK_METHOD(std::optional<std::vector<TerminalRate>>, copy_rates_range,
              (const std::string&, int, UtcTime, UtcTime), (override));
  MOCK_METHOD(std::optional<double>, order_calc_profit,
              (int, const std::string&, double, double, double), (override));
  MOCK_METHOD(std::optional<double>, order_calc_margin, (int, const std::string&, double, double),
              (override));
  MOCK_METHOD(std::optional<TerminalOrderResult>, order_send, (const TerminalOrderRequest&),
              (override));
  MOCK_METHOD(std::optional<std::vector<TerminalPosition>>, positions_get, (const PositionsQuery&),
              (override));
  MOCK_METHOD(std::optional<std::vector<TerminalDeal>>, history_deals_get, (std::int64_t),
              (override));

  // Only the defaults are set, so actions given in a test's EXPECT_CALL take precedence. The mock
  // keeps a pointer to the fake: later changes to its fields take effect, and the fake must
  // outlive every call made through the mock.
  void delegate_to(FakeTerminal& f) {
    using ::testing::Invoke;
    ON_CALL(*this, initialize).WillByDefault(Invoke(&f, &FakeTerminal::initialize));
    ON_CALL(*this, shutdown).WillByDefault(Invoke(&f, &FakeTerminal::shutdown));
    ON_CALL(*this, last_error).WillByDefault(Invoke(&f, &FakeTerminal::last_error));
    ON_CALL(*this, account_info).WillByDefault(Invoke(&f, &FakeTerminal::account_info));
    ON_CALL(*this, terminal_info).WillByDefault(Invoke(&f, &FakeTerminal::terminal_info));
    ON_CALL(*this, symbols_get).WillByDefault(Invoke(&f, &FakeTerminal::symbols_get));
    ON_CALL(*this, symbol_info).WillByDefault(Invoke(&f, &FakeTerminal::symbol_info));
    ON_CALL(*this, symbol_select).WillByDefault(Invoke(&f, &FakeTerminal::symbol_select));
    ON_CALL(*this, symbol_info_tick).WillByDefault(Invoke(&f, &FakeTerminal::symbol_info_tick));
    ON_CALL(*this, copy_rates_from_pos)
        .WillByDefault(Invoke(&f, &FakeTerminal::copy_rates_from_pos));
    ON_CALL(*this, has_copy_rates_range)
        .WillByDefault(Invoke(&f, &FakeTerminal::has_copy_rates_range));
    ON_CALL(*this, copy_rates_range).WillByDefault(Invoke(&f, &FakeTerminal::copy_rates_range));
    ON_CALL(*this, order_calc_profit).WillByDefault(Invoke(&f, &FakeTerminal::order_calc_profit));
    ON_CALL(*this, order_calc_margin).WillByDefault(Invoke(&f, &FakeTerminal::order_calc_margin));
    ON_CALL(*this, order_send).WillByDefault(Invoke(&f, &FakeTerminal::order_send));
    ON_CALL(*this, positions_get).WillByDefault(Invoke(&f, &FakeTerminal::positions_get));
    ON_CALL(*this, history_deals_get).WillByDefault(Invoke(&f, &FakeTerminal::history_deals_get));
  }
};

// Collects "LEVEL name: message" lines of every logger while it lives.
class LogCapture {
 public:
  // Attaching to the shared root sink catches lines from any logger that writes through it,
  // without changing the loggers.
  LogCapture() : sink_(std::make_shared<Sink>()) { dist()->add_sink(sink_); }
  ~LogCapture() { dist()->remove_sink(sink_); }
  // Returns a copy made under the lock, so a test can go through it while other threads still log.
  std::vector<std::string> lines() const {
    std::lock_guard lock(sink_->m);
    return sink_->lines;
  }

 private:
  struct Sink : spdlog::sinks::base_sink<std::mutex> {
    // Separate from the mutex base_sink holds while it calls sink_it_: that one is protected, so
    // lines() could not lock it.
    mutable std::mutex m;
    std::vector<std::string> lines;
    void sink_it_(const spdlog::details::log_msg& msg) override {
      std::lock_guard lock(m);
      // These views need not end in a null character, so each string is built from pointer and
      // length. The payload is the bare message, without the logger's pattern.
      lines.push_back(std::string(spdlog::level::to_string_view(msg.level).data(),
                                  spdlog::level::to_string_view(msg.level).size()) +
                      " " + std::string(msg.logger_name.data(), msg.logger_name.size()) + ": " +
                      std::string(msg.payload.data(), msg.payload.size()));
    }
    // Nothing is buffered: a line is stored as soon as it is logged.
    void flush_() override {}
  };
  static std::shared_ptr<spdlog::sinks::dist_sink_mt> dist() {
    // The cast is not checked at run time, so log_root_sink must really hold a dist_sink_mt.
    return std::static_pointer_cast<spdlog::sinks::dist_sink_mt>(log_root_sink());
  }
  std::shared_ptr<Sink> sink_;
};

// Installs a backend for the life of a test and removes it afterwards.
class BackendScope {
 public:
  explicit BackendScope(std::shared_ptr<TerminalApi> api) { use_backend(std::move(api)); }
  // Leaves no backend at all rather than restoring an earlier one, so scopes should not be nested.
  ~BackendScope() { use_backend(nullptr); }
};

// A bar at server-clock second `t`.
inline TerminalRate bar(std::int64_t t, double close, double open = 0.0) {
  TerminalRate r;
  r.time = server_time_from_epoch(t);
  // An open of 0.0 stands for "not given" and makes a flat bar. High and low are just the larger
  // and smaller of open and close, so the bar has no wicks; volumes and spread keep their
  // defaults.
  r.open = open == 0.0 ? close : open;
  r.high = std::max(r.open, close);
  r.low = std::min(r.open, close);
  r.close = close;
  return r;
}

// Sets only time, bid and ask; anything else in the tick keeps its default.
inline TerminalTick tick_at(std::int64_t t, double bid, double ask) {
  TerminalTick k;
  k.time = server_time_from_epoch(t);
  k.bid = bid;
  k.ask = ask;
  return k;
}

}  // namespace brontix::testing_support
