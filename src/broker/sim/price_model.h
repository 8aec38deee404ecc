#pragma once
// Seeded synthetic prices of one instrument.
//
// The log price follows a slowly mean-reverting random walk: one anchor per UTC day (a daily
// step whose size follows the day's market activity), and within each day a random walk of one
// tick every 5 seconds pinned to the next day's anchor (a Brownian bridge). Tick sizes follow a
// daily activity cycle (quiet Asian hours, busy London and New York hours) and are tiny while
// the forex week is closed, so the Sunday open gaps only a little from the Friday close.
//
// The quotes of a minute depend only on the seed, the base symbol, the instrument's price
// parameters and the minute itself, never on when or in which order they are asked for, so a
// restarted terminal shows the same history. Not thread-safe (callers serialise).
#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "broker/sim/instrument.h"

namespace brontix::sim {

inline constexpr int kTickSeconds = 5;
inline constexpr int kTicksPerMinute = 12;
inline constexpr int kTicksPerDay = 17280;

// The quotes of one minute: the bid of each 5-second tick and the minute's spread.
struct MinuteQuotes {
  std::array<std::int32_t, kTicksPerMinute> bid{};  // points
  std::int32_t spread = 0;                          // points
  std::int32_t tick_volume = 0;
};

// Hash helpers for deterministic pseudo-random numbers.
std::uint64_t mix64(std::uint64_t x);
std::uint64_t hash_text(std::string_view text);
// A uniform number in [0, 1) from a hash.
double unit(std::uint64_t h);

// Market activity of an hour of the week (UTC; Monday 00:00 = 0), relative to an average
// weekday hour: the forex profile, or the flatter all-week one of crypto. While the forex week is
// closed activity is tiny, unless `weekend_open` (every market kept open) makes it quiet trading.
double activity(int hour_of_week, bool all_week, bool weekend_open = false);

class SyntheticPrices {
 public:
  // `weekend_open`: the forex weekend trades like quiet weekday hours.
  SyntheticPrices(const SimInstrument& inst, std::uint64_t seed, bool weekend_open = false);

  // The quotes of a UTC minute (seconds since 1970 / 60); `log_shift` is added to the log
  // price (it joins the synthetic prices to replayed history).
  void minute(std::int64_t utc_minute, double log_shift, MinuteQuotes& out);
  // Only the spread and the tick volume of a UTC minute (the bids are left as they are).
  void extras(std::int64_t utc_minute, MinuteQuotes& out) const;
  // The natural log of the bid at a UTC tick (seconds since 1970 / 5), before any shift.
  double log_bid(std::int64_t utc_tick);

 private:
  double anchor(std::int64_t day);
  const std::vector<double>& day_block(std::int64_t day);

  std::uint64_t key_;
  double log_centre_;
  double scale_;  // 10 to the power digits
  int spread_;
  bool all_week_;
  std::array<double, 168> tick_sd_{};   // standard deviation of one tick's log step, per hour
  std::array<double, 7> day_var_{};     // variance of a whole day's log step, per weekday
  std::array<double, 168> activity_{};  // activity per hour of the week
  std::vector<double> anchors_;         // log anchors from the epoch day on
  struct Block {
    std::int64_t day = INT64_MIN;
    std::vector<double> log_price;  // one per tick of the day
  };
  std::array<Block, 2> blocks_;
  int evict_ = 0;
  std::vector<double> scratch_;
};

}  // namespace brontix::sim
