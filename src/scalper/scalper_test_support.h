#pragma once
// Test support for the scalper desk: the simulated terminal on a manual clock behind a thin
// layer that can answer hand-made bars and deal histories, a broker client, a journal in a
// temporary folder, a live configuration and a desk whose notices are collected. Tests only.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "broker/mt5_client.h"
#include "broker/sim/sim_test_support.h"
#include "broker/terminal_api.h"
#include "core/json.h"
#include "core/live_config.h"
#include "core/py.h"
#include "journal/journal.h"
#include "risk/trail.h"
#include "scalper/scalper.h"
#include "testing/temp_dir.h"

namespace brontix::scalpertest {

using namespace std::chrono_literals;

inline constexpr std::int64_t kMagic = 2001;

// One hand-made bar: close with a high and a low.
struct HandBar {
  double close, high, low;
};

// Closes with a fixed distance to the high and the low.
inline std::vector<HandBar> bars_of(const std::vector<double>& closes, double half_range) {
  std::vector<HandBar> out;
  out.reserve(closes.size());
  for (double c : closes) out.push_back({c, c + half_range, c - half_range});
  return out;
}

// A straight line of `n` closes from `start` by `step`.
inline std::vector<double> line(int n, double start, double step) {
  std::vector<double> out;
  for (int i = 0; i < n; ++i) out.push_back(start + step * i);
  return out;
}

// The simulated terminal, except for the bars and deal histories a test sets by hand. Hand-made
// bars are stamped at every call so that the last one is the bar forming at the server's now.
class HandTerminal final : public TerminalApi {
 public:
  explicit HandTerminal(std::shared_ptr<SimTerminal> s) : sim(std::move(s)) {}

  // Bars of (broker symbol, timeframe minutes), oldest first, the forming bar last.
  void set_bars(const std::string& symbol, int tf_minutes, std::vector<HandBar> bars) {
    std::lock_guard l(m_);
    bars_[{symbol, tf_minutes}] = std::move(bars);
  }
  void set_deals(std::int64_t position, std::vector<TerminalDeal> deals) {
    std::lock_guard l(m_);
    deals_[position] = std::move(deals);
  }
  // The open time (epoch seconds) the newest closed hand-made bar of `tf_minutes` has now.
  std::int64_t closed_bar_time(int tf_minutes) const {
    const std::int64_t step = tf_minutes * 60;
    const std::int64_t now = epoch_seconds(sim->server_now());
    return now / step * step - step;
  }

  bool initialize() override { return sim->initialize(); }
  void shutdown() override { sim->shutdown(); }
  TerminalError last_error() override { return sim->last_error(); }
  std::optional<TerminalAccount> account_info() override { return sim->account_info(); }
  std::optional<TerminalInfo> terminal_info() override { return sim->terminal_info(); }
  std::optional<std::vector<SymbolInfo>> symbols_get() override { return sim->symbols_get(); }
  std::optional<SymbolInfo> symbol_info(const std::string& n) override {
    return sim->symbol_info(n);
  }
  bool symbol_select(const std::string& n, bool e) override { return sim->symbol_select(n, e); }
  std::optional<TerminalTick> symbol_info_tick(const std::string& n) override {
    return sim->symbol_info_tick(n);
  }
  std::optional<std::vector<TerminalRate>> copy_rates_from_pos(const std::string& name, int tf,
                                                               int start, int count) override {
    const int minutes = mt5::timeframe_minutes(tf);
    {
      std::lock_guard l(m_);
      auto it = bars_.find({name, minutes});
      if (it != bars_.end()) {
        const auto& all = it->second;
        const std::int64_t step = minutes * 60;
        const std::int64_t forming = epoch_seconds(sim->server_now()) / step * step;
        const int n = static_cast<int>(all.size());
        const int end = n - start;
        const int begin = std::max(0, end - count);
        std::vector<TerminalRate> out;
        for (int i = begin; i < end; ++i) {
          TerminalRate r;
          r.time = server_time_from_epoch(forming - (n - 1 - i) * step);
          r.open = i ? all[i - 1].close : all[i].close;
          r.high = all[i].high;
          r.low = all[i].low;
          r.close = all[i].close;
          out.push_back(r);
        }
        return out;
      }
    }
    return sim->copy_rates_from_pos(name, tf, start, count);
  }
  std::optional<std::vector<TerminalRate>> copy_rates_range(const std::string& n, int tf, UtcTime s,
                                                            UtcTime e) override {
    return sim->copy_rates_range(n, tf, s, e);
  }
  std::optional<double> order_calc_profit(int t, const std::string& n, double v, double o,
                                          double c) override {
    return sim->order_calc_profit(t, n, v, o, c);
  }
  std::optional<double> order_calc_margin(int t, const std::string& n, double v,
                                          double p) override {
    return sim->order_calc_margin(t, n, v, p);
  }
  std::optional<TerminalOrderResult> order_send(const TerminalOrderRequest& r) override {
    {
      std::lock_guard l(m_);
      sent.push_back(r);
    }
    return sim->order_send(r);
  }
  std::optional<std::vector<TerminalPosition>> positions_get(const PositionsQuery& q) override {
    return sim->positions_get(q);
  }
  std::optional<std::vector<TerminalDeal>> history_deals_get(std::int64_t position) override {
    {
      std::lock_guard l(m_);
      auto it = deals_.find(position);
      if (it != deals_.end()) return it->second;
    }
    return sim->history_deals_get(position);
  }

  std::shared_ptr<SimTerminal> sim;
  std::vector<TerminalOrderRequest> sent;

 private:
  std::mutex m_;
  std::map<std::pair<std::string, int>, std::vector<HandBar>> bars_;
  std::map<std::int64_t, std::vector<TerminalDeal>> deals_;
};

// A scalper section and risk section that trade XAUUSD and EURUSD in a 7-20 UTC day session.
inline Value default_config() {
  return py::loads(R"({
    "risk": {"daily_loss_limit_pct": 3, "close_friday_at_utc": 20},
    "scalper": {"symbols": ["XAUUSD", "EURUSD"], "session_start_utc": 7, "session_end_utc": 20,
                "friday_stop_utc": 20, "poll_seconds": 15, "max_open": 2,
                "max_trades_per_day": 6, "max_spread_atr": 0.5, "sl_atr": 1.0, "tp_atr": 1.5,
                "max_risk_pct": 2.0, "max_hold_min": 30}
  })");
}

class World {
 public:
  explicit World(Value config = default_config(), SimConfig sc = {},
                 const std::string& section = "scalper")
      : clock(simtest::wednesday_noon()),
        journal((dir / "data/journal.db").string(), clock),
        cfg(std::move(config)) {
    trail::announced().clear();
    sc.seed = 5;
    term = std::make_shared<HandTerminal>(std::make_shared<SimTerminal>(sc, clock));
    use_backend(term);
    mt = std::make_unique<MT5Client>(kMagic, clock, [](std::chrono::milliseconds) {});
    mt->connect();
    desk =
        std::make_unique<Scalper>(cfg, *mt, journal, &clock, section, [this](const std::string& t) {
          std::lock_guard l(m);
          notices.push_back(t);
        });
  }
  ~World() {
    desk.reset();
    mt.reset();
    use_backend(nullptr);
  }

  std::string broker(const std::string& base = "XAUUSD") { return *mt->resolve_symbol(base); }

  // Hand-made bars that give a momentum buy (rising) or sell (falling) on M1, with an M5 ATR
  // of about 2 * half_range around the symbol's price now.
  void momentum(const std::string& base, bool buy, double half_range = 1.0) {
    const std::string s = broker(base);
    const double px = mt->tick(s)->bid;
    const double step = buy ? 0.05 * half_range : -0.05 * half_range;
    term->set_bars(s, 1, bars_of(line(121, px - 120 * step, step), half_range));
    term->set_bars(s, 5, bars_of(line(61, px, 0.0), half_range));
  }

  // Edits the desk's section.
  void set(const std::string& key, Value v) {
    cfg.update([&](Value& c) { c["scalper"][key] = std::move(v); });
  }
  void erase(const std::string& key) {
    cfg.update([&](Value& c) { c["scalper"].erase(key); });
  }

  std::vector<std::string> sent() {
    std::lock_guard l(m);
    return notices;
  }
  // "kind|symbol|text" of every event, oldest first.
  std::vector<std::string> events() {
    std::vector<std::string> out;
    for (const auto& r : journal._all("SELECT kind, symbol, text FROM events ORDER BY id")) {
      out.push_back(py::str(r["kind"]) + "|" + py::str(r["symbol"]) + "|" + py::str(r["text"]));
    }
    return out;
  }
  // "state|symbol|text" of the desk's status row, or "" when none.
  std::string agent_row() {
    const auto r =
        journal._one("SELECT state, symbol, text FROM agent_status WHERE agent=?", {desk->agent()});
    if (!r) return "";
    return py::str((*r)["state"]) + "|" + py::str((*r)["symbol"]) + "|" + py::str((*r)["text"]);
  }

  testing::TempDir dir;
  ManualClock clock;
  std::shared_ptr<HandTerminal> term;
  std::unique_ptr<MT5Client> mt;
  Journal journal;
  LiveConfig cfg;
  std::unique_ptr<Scalper> desk;
  std::mutex m;
  std::vector<std::string> notices;
};

}  // namespace brontix::scalpertest
