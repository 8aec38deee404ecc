#pragma once
// The instruments of the simulated broker with their quotes and bars, and the money arithmetic
// over them: conversion into the account currency, profit and margin. Not thread-safe (the
// terminal serialises).
#include <climits>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "broker/sim/bar_store.h"
#include "broker/sim/instrument.h"
#include "broker/sim/price_feed.h"

namespace brontix::sim {

struct Market {
  Market(const SimInstrument& s, std::uint64_t seed, std::int64_t offset_seconds, bool always_open,
         int history_days)
      : spec(s), feed(s, seed, offset_seconds, always_open), bars(history_days) {}
  SimInstrument spec;
  PriceFeed feed;
  BarStore bars;
  double scale = 1.0;  // points per price unit (10 to the power digits)
  double price(std::int32_t points) const { return points / scale; }
};

struct MarketsOptions {
  std::uint64_t seed = 1;
  std::int64_t offset_seconds = 2 * 3600;  // server clock minus UTC
  bool always_open = false;
  int history_days = 80;
  std::filesystem::path history_dir;  // empty: no history files
  std::string account_currency = "USD";
  // Base symbol to the move of its history file fixed by an earlier start (minutes, whole
  // weeks); a file without one is moved to end in the week up to now.
  std::map<std::string, std::int64_t> replay_shifts;
  // The replay covers at least the server seconds from here on (how far stops were checked).
  std::int64_t replay_from_second = INT64_MAX;
};

class Markets {
 public:
  // Loads the history file of every instrument that has one (a file that cannot be read is
  // logged and the instrument gets synthetic prices; unusable lines are skipped with one
  // warning). A cross of two currencies other than USD, both quoted against USD by an
  // instrument (EURGBP from EURUSD and GBPUSD), is quoted from those legs at every tick, so the
  // triangle holds; its own history file is not used. `now_second` is the server clock now.
  Markets(const std::vector<SimInstrument>& instruments, const MarketsOptions& options,
          std::int64_t now_second);

  std::size_t size() const { return markets_.size(); }
  Market& at(std::size_t i) { return *markets_[i]; }
  const Market& at(std::size_t i) const { return *markets_[i]; }
  // The index of a broker symbol name, or -1.
  int find(std::string_view name) const;

  // The latest tick of an instrument at a server second; none when it has never quoted.
  std::optional<Quote> tick(std::size_t i, std::int64_t now_second) {
    return markets_[i]->feed.tick_at(now_second);
  }
  // Base symbol to the move of each replayed history file (minutes, whole weeks).
  const std::map<std::string, std::int64_t>& replay_shifts() const { return shifts_; }
  // Brings the instrument's bars up to the server second (built on first use).
  BarStore& bars(std::size_t i, std::int64_t now_second);

  // The value of one unit of `currency` in the account currency at the bids of now; none when
  // no chain of instruments links the two. Conversion multiplies by the bid of an instrument
  // quoting the currency (EURUSD for EUR) or divides by the bid of one quoted in it (USDJPY for
  // JPY).
  std::optional<double> rate(std::string_view currency, std::int64_t now_second);
  // Signed profit in the account currency of `volume` lots bought (order_type 0) or sold (1) at
  // `open` and closed at `close`, converted at the bids of now.
  std::optional<double> profit(std::size_t i, int order_type, double volume, double open,
                               double close, std::int64_t now_second);
  // Margin in the account currency: volume x contract size x price, converted, over leverage.
  std::optional<double> margin(std::size_t i, double volume, double price, int leverage,
                               std::int64_t now_second);
  // Money of one tick for one lot in the account currency (0 when it cannot be converted).
  double tick_value(std::size_t i, std::int64_t now_second);

 private:
  struct Step {
    std::size_t market;
    bool multiply;
  };
  std::vector<std::unique_ptr<Market>> markets_;
  std::unordered_map<std::string, int> by_name_;
  // Currency to its chain of conversion steps into the account currency (empty for itself);
  // currencies without a chain are absent.
  std::unordered_map<std::string, std::vector<Step>> chains_;
  std::string account_currency_;
  std::map<std::string, std::int64_t> shifts_;
};

}  // namespace brontix::sim
