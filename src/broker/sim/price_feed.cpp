/*
 * Produces the quotes of one instrument minute by minute. compute decides where a minute comes
 * from: market hours first, then the legs of a cross, then replayed bars, then the synthetic
 * model; quotes puts a one-minute cache in front of it, and forming and tick_at cut a minute down
 * to the ticks already reached. Minutes are on the server clock here, while the synthetic model
 * and the market calendar get them with the offset subtracted. replay and derive change the
 * source, so both reset the caches.
 */
#include "broker/sim/price_feed.h"

#include <algorithm>
#include <cmath>

#include "broker/sim/calendar.h"

namespace brontix::sim {

namespace {

constexpr std::int64_t kWeekMinutes = 7 * 1440;
constexpr std::int32_t kLookBackMinutes = 8 * 1440;

// Builds a bar from the first `ticks` quotes, which must number at least one. Tick volume is taken
// in proportion to them and held at 1 or more, so a minute that has just begun still counts a
// tick.
Bar bar_of(std::int32_t minute, const MinuteQuotes& q, int ticks) {
  Bar b;
  b.minute = minute;
  b.open = b.high = b.low = q.bid[0];
  for (int i = 1; i < ticks; ++i) {
    b.high = std::max(b.high, q.bid[i]);
    b.low = std::min(b.low, q.bid[i]);
  }
  b.close = q.bid[ticks - 1];
  b.tick_volume = std::max(1, q.tick_volume * ticks / kTicksPerMinute);
  b.spread = q.spread;
  return b;
}

}  // namespace

PriceFeed::PriceFeed(const SimInstrument& inst, std::uint64_t seed, std::int64_t offset_seconds,
                     bool always_open)
    : inst_(inst),
      synthetic_(inst, seed, always_open),
      offset_minutes_(offset_seconds / kMinute),
      always_open_(always_open),
      scale_(std::pow(10.0, inst.digits)) {}

void PriceFeed::replay(std::vector<Bar> bars, std::int32_t now_minute, std::int32_t first_minute,
                       std::optional<std::int64_t> shift) {
  cached_minute_ = back_query_ = INT32_MIN;
  replay_.clear();
  if (bars.empty()) return;
  // Floor division also handles bars that end after now. A last bar 10 days old moves forward one
  // week and lands 3 days back; one ending a day ahead moves back a week and lands 6 days back.
  shift_ =
      shift ? *shift
            : floor_div(static_cast<std::int64_t>(now_minute) - bars.back().minute, kWeekMinutes) *
                  kWeekMinutes;
  for (auto& b : bars) {
    const std::int64_t m = b.minute + shift_;
    if (m < first_minute || m > INT32_MAX / 2) continue;
    b.minute = static_cast<std::int32_t>(m);
    // The market's own hours decide: bars where it is closed are left out.
    if (in_session(b.minute)) replay_.push_back(b);
  }
  // With no bar left the feed stays fully synthetic, and replaying() reports false.
  if (replay_.empty()) return;
  const double scale = std::pow(10.0, inst_.digits);
  const Bar& first = replay_.front();
  const Bar& last = replay_.back();
  const std::int64_t first_tick = (first.minute - offset_minutes_) * kTicksPerMinute;
  // 11 is the index of the last tick in a minute, matching the path positions in compute.
  const std::int64_t last_tick = (last.minute - offset_minutes_) * kTicksPerMinute + 11;
  // A difference of logarithms is a price ratio: if history opens at 1.10 where the model has
  // 1.08, the model's earlier prices are raised by about 1.85 percent and meet the first bar
  // without a jump.
  shift_before_ = std::log(first.open / scale) - synthetic_.log_bid(first_tick);
  shift_after_ = std::log(last.close / scale) - synthetic_.log_bid(last_tick);
}

void PriceFeed::derive(PriceFeed& a, bool invert_a, PriceFeed& b, bool invert_b) {
  cached_minute_ = back_query_ = INT32_MIN;
  replay_.clear();
  leg_a_ = &a;
  leg_b_ = &b;
  invert_a_ = invert_a;
  invert_b_ = invert_b;
}

bool PriceFeed::in_session(std::int32_t minute) const {
  if (always_open_ || inst_.all_week) return true;
  return forex_week_open((minute - offset_minutes_) * kMinute);
}

// The binary search relies on replay_ being ascending by minute.
const Bar* PriceFeed::replay_bar(std::int32_t minute) const {
  const auto it = std::lower_bound(replay_.begin(), replay_.end(), minute,
                                   [](const Bar& b, std::int32_t m) { return b.minute < m; });
  return it != replay_.end() && it->minute == minute ? &*it : nullptr;
}

bool PriceFeed::compute(std::int32_t minute, MinuteQuotes& out) {
  if (!in_session(minute)) return false;
  if (leg_a_) {
    MinuteQuotes qa, qb;
    // Going through quotes lets crosses that share a leg reuse its cached minute, and it also
    // means that quoting a cross moves the caches of its legs.
    if (!leg_a_->quotes(minute, qa) || !leg_b_->quotes(minute, qb)) return false;
    const double sa = leg_a_->scale_, sb = leg_b_->scale_;
    for (int i = 0; i < kTicksPerMinute; ++i) {
      // value(a) / value(b) with each leg inverted as asked.
      const double a = qa.bid[i] / sa, b = qb.bid[i] / sb;
      // For EURJPY with EURUSD 1.0850 and USDJPY 150.00 inverted, this is 1.0850 x 150.00 =
      // 162.75.
      const double x = (invert_a_ ? 1.0 / a : a) * (invert_b_ ? b : 1.0 / b);
      // The clamp keeps the bid at one point or more and inside 32 bits.
      out.bid[i] =
          static_cast<std::int32_t>(std::clamp(std::llround(x * scale_), 1LL, 2000000000LL));
    }
    synthetic_.extras(minute - offset_minutes_, out);
    return true;
  }
  if (!replay_.empty() && minute >= replay_.front().minute && minute <= replay_.back().minute) {
    const Bar* b = replay_bar(minute);
    // A gap inside the replayed span stays a gap; synthetic prices do not fill it.
    if (!b) return false;
    // Open, then the nearer extreme, the other extreme, and the close.
    const bool up = b->close >= b->open;
    // Neighbouring segments share their end tick, so each extreme is hit exactly and the ticks
    // rebuild the bar. Open 100, low 96, high 112, close 108 gives 100 99 98 97 96, then 100 104
    // 108 112, then 111 109 108.
    const std::int32_t path[4] = {b->open, up ? b->low : b->high, up ? b->high : b->low, b->close};
    const int at[4] = {0, 4, 8, 11};
    for (int seg = 0; seg < 3; ++seg) {
      for (int i = at[seg]; i <= at[seg + 1]; ++i) {
        const double f = static_cast<double>(i - at[seg]) / (at[seg + 1] - at[seg]);
        out.bid[i] = static_cast<std::int32_t>(
            std::llround(path[seg] + f * (static_cast<double>(path[seg + 1]) - path[seg])));
      }
    }
    out.spread = b->spread;
    out.tick_volume = b->tick_volume;
    return true;
  }
  const double shift =
      replay_.empty() ? 0.0 : (minute < replay_.front().minute ? shift_before_ : shift_after_);
  synthetic_.minute(minute - offset_minutes_, shift, out);
  return true;
}

bool PriceFeed::quotes(std::int32_t minute, MinuteQuotes& out) {
  // Failures are cached as well, and `out` is left untouched when there are no quotes.
  if (minute != cached_minute_) {
    cached_ok_ = compute(minute, cached_);
    cached_minute_ = minute;
  }
  if (cached_ok_) out = cached_;
  return cached_ok_;
}

bool PriceFeed::bar(std::int32_t minute, Bar& out) {
  // Inside the span the recorded bar is returned as it is, without passing through ticks.
  if (!replay_.empty() && minute >= replay_.front().minute && minute <= replay_.back().minute) {
    const Bar* b = replay_bar(minute);
    if (!b || !in_session(minute)) return false;
    out = *b;
    return true;
  }
  MinuteQuotes q;
  // Calls compute directly, so building many bars does not evict this feed's own cached minute.
  if (!compute(minute, q)) return false;
  out = bar_of(minute, q, kTicksPerMinute);
  return true;
}

std::optional<Bar> PriceFeed::forming(std::int64_t server_second) {
  const auto minute = static_cast<std::int32_t>(floor_div(server_second, kMinute));
  MinuteQuotes q;
  if (!quotes(minute, q)) return std::nullopt;
  // Tick k is out from its first second on, so second 0 of a minute already has one tick.
  const int k = static_cast<int>((server_second - minute * kMinute) / kTickSeconds);
  return bar_of(minute, q, k + 1);
}

std::optional<Quote> PriceFeed::tick_at(std::int64_t server_second) {
  const auto minute = static_cast<std::int32_t>(floor_div(server_second, kMinute));
  MinuteQuotes q;
  if (quotes(minute, q)) {
    const int k = static_cast<int>((server_second - minute * kMinute) / kTickSeconds);
    return Quote{minute * kMinute + k * kTickSeconds, q.bid[k], q.bid[k] + q.spread};
  }
  // The search result depends on the minute alone, so repeated calls during a closed market scan
  // once per minute; an empty result is remembered too.
  if (minute != back_query_) {
    back_query_ = minute;
    back_answer_.reset();
    for (std::int32_t m = minute - 1; m >= minute - kLookBackMinutes; --m) {
      if (!in_session(m)) continue;
      if (quotes(m, q)) {
        const int k = kTicksPerMinute - 1;
        // The quote carries the time of the minute's last tick, not the time asked for, so callers
        // can see how old it is.
        back_answer_ = Quote{m * kMinute + k * kTickSeconds, q.bid[k], q.bid[k] + q.spread};
        break;
      }
    }
  }
  return back_answer_;
}

}  // namespace brontix::sim
