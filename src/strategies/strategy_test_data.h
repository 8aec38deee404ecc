#pragma once
// Test support: the generated bar tables and pandas signal frames of testing/data/strategies
// (made by testing/data/strategies/gen_strategy_cases.py; see that script for the layout), and
// small builders for hand-made bar tables.
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "broker/bar_table.h"
#include "core/value.h"
#include "strategies/signal_frame.h"

namespace brontix::testdata {

inline std::string strategy_data_path(const std::string& file) {
  return std::string(BRONTIX_SOURCE_DIR) + "/testing/data/strategies/" + file;
}

// Rows of a comma-separated file with a header line, every field a number ("nan" allowed).
inline std::vector<std::vector<double>> read_numbers(const std::string& file) {
  std::ifstream f(strategy_data_path(file));
  if (!f) throw std::runtime_error(file + " not found");
  std::string line;
  std::getline(f, line);
  std::vector<std::vector<double>> rows;
  while (std::getline(f, line)) {
    if (line.empty()) continue;
    std::vector<double>& r = rows.emplace_back();
    std::stringstream ss(line);
    std::string field;
    while (std::getline(ss, field, ',')) r.push_back(std::strtod(field.c_str(), nullptr));
  }
  return rows;
}

// A stored bar table (time,open,high,low,close).
inline BarTable read_bars(const std::string& file) {
  BarTable b;
  for (const auto& r : read_numbers(file))
    b.push_back(server_time_from_epoch(static_cast<std::int64_t>(r.at(0))), r.at(1), r.at(2),
                r.at(3), r.at(4));
  return b;
}

// A stored signal frame (time,side,sl,tp,atr).
inline SignalFrame read_signals(const std::string& file) {
  SignalFrame s;
  for (const auto& r : read_numbers(file)) {
    s.time.push_back(server_time_from_epoch(static_cast<std::int64_t>(r.at(0))));
    s.side.push_back(static_cast<int>(r.at(1)));
    s.sl.push_back(r.at(2));
    s.tp.push_back(r.at(3));
    s.atr.push_back(r.at(4));
  }
  return s;
}

inline const Value& strategy_cases() {
  static const Value doc = [] {
    std::ifstream f(strategy_data_path("cases.json"));
    if (!f) throw std::runtime_error("cases.json not found");
    return Value::parse(f);
  }();
  return doc;
}

// Epoch seconds of a date and time on the bar clock.
inline ServerTime at(int y, unsigned mo, unsigned d, int h = 0, int mi = 0) {
  using namespace std::chrono;
  const sys_days dd{year{y} / month{mo} / day{d}};
  return server_time_from_epoch(dd.time_since_epoch().count() * 86400 + h * 3600 + mi * 60);
}

// Builds a bar table bar by bar around a path of mid prices: each bar opens at the previous mid,
// closes at its own mid and spans mid +- half. While consecutive mids differ by at most 2 x half,
// every true range is exactly 2 x half, so the ATR is exactly that.
class Walk {
 public:
  explicit Walk(double half = 2.0) : half_(half) {}
  Walk& bar(ServerTime t, double mid) {
    const double o = bars_.empty() ? mid : bars_.close.back();
    bars_.push_back(t, o, mid + half_, mid - half_, mid);
    return *this;
  }
  // Bars every `minutes` from `from` (included) to `to` (excluded), all at `mid`.
  Walk& flat(ServerTime from, ServerTime to, int minutes, double mid) {
    for (ServerTime t = from; t < to; t += std::chrono::minutes(minutes)) bar(t, mid);
    return *this;
  }
  const BarTable& table() const { return bars_; }

 private:
  double half_;
  BarTable bars_;
};

}  // namespace brontix::testdata
