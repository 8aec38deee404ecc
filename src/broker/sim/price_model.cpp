#include "broker/sim/price_model.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "broker/sim/calendar.h"

namespace brontix::sim {

namespace {

// The first day of every instrument's walk (2000-01-01); earlier days sit at the centre.
constexpr std::int64_t kEpochDay = 10957;
// Daily pull of the walk back towards the centre.
constexpr double kReversion = 0.004;
constexpr int kTicksPerHour = 720;

// Forex activity per UTC hour of a weekday: Asia, London, the London/New York overlap, evening.
constexpr double kForexHour[24] = {0.50, 0.50, 0.55, 0.50, 0.45, 0.45, 0.60, 1.00,
                                   1.30, 1.30, 1.20, 1.20, 1.50, 1.80, 1.80, 1.60,
                                   1.20, 1.00, 0.90, 0.80, 0.60, 0.40, 0.35, 0.40};
// Activity while the forex week is closed: quotes drift only a little over the weekend.
constexpr double kClosedActivity = 0.03;

// Spread widening around the daily rollover (UTC hours 21 to 0).
double spread_factor(int utc_hour) {
  switch (utc_hour) {
    case 21:
      return 2.0;
    case 22:
      return 2.5;
    case 23:
      return 1.5;
    case 0:
      return 1.2;
    default:
      return 1.0;
  }
}

struct Rng {
  std::uint64_t state;
  std::uint64_t next() {
    state += 0x9E3779B97F4A7C15ULL;
    return mix64(state);
  }
};

// A standard normal number, approximated by four 16-bit uniforms (Irwin-Hall), so the result
// depends on integer arithmetic only.
double normal(std::uint64_t bits) {
  double sum = 0.0;
  for (int i = 0; i < 4; ++i) {
    sum += (static_cast<double>((bits >> (16 * i)) & 0xFFFF) + 0.5) / 65536.0;
  }
  return (sum - 2.0) * 1.7320508075688772;
}

}  // namespace

std::uint64_t mix64(std::uint64_t x) {
  x ^= x >> 30;
  x *= 0xBF58476D1CE4E5B9ULL;
  x ^= x >> 27;
  x *= 0x94D049BB133111EBULL;
  x ^= x >> 31;
  return x;
}

std::uint64_t hash_text(std::string_view text) {
  std::uint64_t h = 0xCBF29CE484222325ULL;
  for (unsigned char c : text) {
    h ^= c;
    h *= 0x100000001B3ULL;
  }
  return mix64(h);
}

double unit(std::uint64_t h) { return static_cast<double>(h >> 11) * 0x1.0p-53; }

double activity(int hour_of_week, bool all_week, bool weekend_open) {
  const double fx = kForexHour[hour_of_week % 24];
  if (all_week) {
    const bool weekend = hour_of_week >= 5 * 24;
    return (0.7 + 0.3 * fx) * (weekend ? 0.8 : 1.0);
  }
  if (forex_week_open(static_cast<std::int64_t>(hour_of_week) * kHour + 4 * kDay)) return fx;
  return weekend_open ? 0.6 * fx : kClosedActivity;
}

SyntheticPrices::SyntheticPrices(const SimInstrument& inst, std::uint64_t seed, bool weekend_open)
    : key_(mix64(seed ^ hash_text(inst.base))),
      log_centre_(std::log(inst.price)),
      scale_(std::pow(10.0, inst.digits)),
      spread_(inst.spread),
      all_week_(inst.all_week) {
  // Hour-of-week tables; the week of 1970-01-05 (a Monday) maps hour h to seconds h * 3600
  // after it, which is what `activity` expects.
  double weekday_sum = 0.0;
  for (int h = 0; h < 24; ++h) weekday_sum += activity(24 + h, all_week_);  // a Tuesday
  const double sigma = inst.volatility / 100.0;
  const double var_per_activity = sigma * sigma / (kTicksPerHour * weekday_sum);
  day_var_.fill(0.0);
  for (int how = 0; how < 168; ++how) {
    activity_[how] = activity(how, all_week_, weekend_open);
    const double v = var_per_activity * activity_[how];
    tick_sd_[how] = std::sqrt(v);
    day_var_[how / 24] += v * kTicksPerHour;
  }
  anchors_.push_back(0.0);
  scratch_.resize(kTicksPerDay + 1);
}

double SyntheticPrices::anchor(std::int64_t day) {
  if (day <= kEpochDay) return 0.0;
  while (kEpochDay + static_cast<std::int64_t>(anchors_.size()) <= day) {
    const std::int64_t d = kEpochDay + static_cast<std::int64_t>(anchors_.size()) - 1;
    const double z = normal(mix64(key_ ^ mix64(static_cast<std::uint64_t>(d) ^ 0xA11C0ULL)));
    const int wd = weekday_of(d * kDay);
    anchors_.push_back(anchors_.back() * (1.0 - kReversion) + std::sqrt(day_var_[wd]) * z);
  }
  return anchors_[static_cast<std::size_t>(day - kEpochDay)];
}

const std::vector<double>& SyntheticPrices::day_block(std::int64_t day) {
  for (auto& b : blocks_) {
    if (b.day == day) return b.log_price;
  }
  Block& b = blocks_[evict_];
  evict_ = 1 - evict_;
  b.day = day;
  b.log_price.resize(kTicksPerDay);
  const double l0 = anchor(day);
  const double l1 = anchor(day + 1);
  const int how0 = weekday_of(day * kDay) * 24;
  Rng rng{mix64(key_ ^ mix64(static_cast<std::uint64_t>(day) ^ 0xB10CULL))};
  // Walk W and cumulative variance C, W_0 = C_0 = 0; W_N and C_N end the day.
  double w = 0.0, c = 0.0;
  b.log_price[0] = 0.0;
  scratch_[0] = 0.0;
  for (int k = 0; k < kTicksPerDay; ++k) {
    const int how = how0 + k / kTicksPerHour;
    const double sd = tick_sd_[how];
    w += sd * normal(rng.next());
    c += sd * sd;
    if (k + 1 < kTicksPerDay) b.log_price[k + 1] = w;
    scratch_[k + 1] = c;
  }
  const double miss = w - (l1 - l0);
  const double inv_c = c > 0 ? 1.0 / c : 0.0;
  const double base = log_centre_ + l0;
  for (int k = 0; k < kTicksPerDay; ++k) {
    b.log_price[k] = base + b.log_price[k] - scratch_[k] * inv_c * miss;
  }
  return b.log_price;
}

double SyntheticPrices::log_bid(std::int64_t utc_tick) {
  const std::int64_t day = floor_div(utc_tick, kTicksPerDay);
  return day_block(day)[static_cast<std::size_t>(utc_tick - day * kTicksPerDay)];
}

void SyntheticPrices::minute(std::int64_t utc_minute, double log_shift, MinuteQuotes& out) {
  const std::int64_t day = floor_div(utc_minute, 1440);
  const auto& block = day_block(day);
  const std::size_t k0 = static_cast<std::size_t>(utc_minute - day * 1440) * kTicksPerMinute;
  for (int i = 0; i < kTicksPerMinute; ++i) {
    const double p = std::exp(block[k0 + i] + log_shift) * scale_;
    out.bid[i] = static_cast<std::int32_t>(std::clamp(std::llround(p), 1LL, 2000000000LL));
  }
  extras(utc_minute, out);
}

void SyntheticPrices::extras(std::int64_t utc_minute, MinuteQuotes& out) const {
  const int how = hour_of_week(utc_minute * kMinute);
  const std::uint64_t h = mix64(key_ ^ mix64(static_cast<std::uint64_t>(utc_minute) ^ 0x5B5BULL));
  if (spread_ > 0) {
    const double f = all_week_ ? 1.0 : spread_factor(how % 24);
    out.spread = static_cast<std::int32_t>(
        std::max(1LL, std::llround(spread_ * f * (0.75 + 0.5 * unit(h)))));
  } else {
    out.spread = 0;
  }
  out.tick_volume = static_cast<std::int32_t>(
      std::llround(activity_[how] * 45.0 * (0.6 + 0.8 * unit(mix64(h)))) + 1);
}

}  // namespace brontix::sim
