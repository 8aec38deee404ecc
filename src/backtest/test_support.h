#pragma once
// Test support of the backtester: the comparison data folder, trade tables read from CSV, and
// one-minute tables built by hand.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

#include "backtest/history.h"
#include "backtest/simulate.h"
#include "core/json.h"
#include "core/py.h"

namespace brontix::bttest {

inline std::string data_dir() {
  return std::string(BRONTIX_SOURCE_DIR) + "/testing/data/backtest/";
}

inline std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline Value cases() { return py::loads(slurp(data_dir() + "cases.json")); }

inline ServerTime at(std::string_view text) {
  std::int64_t t = 0;
  EXPECT_TRUE(parse_time(text, t)) << text;
  return server_time_from_epoch(t);
}

// A trade table from a CSV file that pandas wrote (floats in repr form read back exactly).
inline TradeTable read_trades(const std::string& path) {
  std::istringstream in(slurp(path));
  std::string line;
  std::getline(in, line);
  const std::vector<std::string> cols = py::split(line, ",");
  TradeTable t;
  for (std::size_t i = 16; i < cols.size(); ++i) t.extra.push_back(cols[i]);
  auto num = [](const std::string& s) { return s.empty() ? std::nan("") : py::to_float(s); };
  while (std::getline(in, line)) {
    const std::vector<std::string> f = py::split(line, ",");
    Trade r;
    r.symbol = f[0];
    r.side = f[1];
    r.entry_time = at(f[2]);
    r.exit_time = at(f[3]);
    double* nums[] = {&r.entry, &r.exit, &r.sl, &r.tp, &r.volume, &r.pnl, &r.risk_usd, &r.r};
    for (int k = 0; k < 8; ++k) *nums[k] = num(f[4 + k]);
    r.reason = f[12];
    r.hold_min = num(f[13]);
    r.spread = num(f[14]);
    r.atr = num(f[15]);
    for (std::size_t i = 16; i < cols.size(); ++i) {
      if (cols[i] == "pnl_mult") r.pnl_mult = num(f[i]);
      if (cols[i] == "desk") r.desk = f[i];
    }
    t.rows.push_back(r);
  }
  return t;
}

// A one-minute table: rows of (time text, bid open, high, low, close) with a constant spread.
struct Bar {
  const char* time;
  double o, h, l, c;
};
inline M1Table m1_of(std::initializer_list<Bar> bars, double spread = 0.0) {
  M1Table t;
  for (const Bar& b : bars) {
    t.time.push_back(at(b.time));
    t.bo.push_back(b.o);
    t.bh.push_back(b.h);
    t.bl.push_back(b.l);
    t.bc.push_back(b.c);
    t.ao.push_back(b.o + spread);
    t.ah.push_back(b.h + spread);
    t.al.push_back(b.l + spread);
    t.ac.push_back(b.c + spread);
  }
  return t;
}

// Flat one-minute bars at `price` from `start` for `n` minutes.
inline M1Table flat(const char* start, int n, double price, double spread = 0.0) {
  M1Table t;
  const std::int64_t t0 = epoch_seconds(at(start));
  for (int i = 0; i < n; ++i) {
    t.time.push_back(server_time_from_epoch(t0 + 60 * i));
    for (auto* c : {&t.bo, &t.bh, &t.bl, &t.bc}) c->push_back(price);
    for (auto* c : {&t.ao, &t.ah, &t.al, &t.ac}) c->push_back(price + spread);
  }
  return t;
}

// A signal frame of one row.
inline SignalFrame one_signal(const char* time, int side, double sl, double tp, double atr) {
  SignalFrame s;
  s.time.push_back(at(time));
  s.side.push_back(side);
  s.sl.push_back(sl);
  s.tp.push_back(tp);
  s.atr.push_back(atr);
  return s;
}

inline void add_signal(SignalFrame& s, const char* time, int side, double sl, double tp,
                       double atr) {
  s.time.push_back(at(time));
  s.side.push_back(side);
  s.sl.push_back(sl);
  s.tp.push_back(tp);
  s.atr.push_back(atr);
}

}  // namespace brontix::bttest
