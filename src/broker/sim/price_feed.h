#pragma once
// The quotes of one instrument on the broker server's clock: replayed history where a history
// file covers the time, seeded synthetic prices elsewhere, and nothing while its market is
// closed. Not thread-safe (callers serialise).
#include <cstdint>
#include <optional>
#include <vector>

#include "broker/sim/bar.h"
#include "broker/sim/instrument.h"
#include "broker/sim/price_model.h"

namespace brontix::sim {

// One tick: server second and prices in points.
struct Quote {
  std::int64_t time = 0;
  std::int32_t bid = 0;
  std::int32_t ask = 0;
};

class PriceFeed {
 public:
  // `offset_seconds`: server clock minus UTC (whole minutes). `always_open`: quote through the
  // weekend as well.
  PriceFeed(const SimInstrument& inst, std::uint64_t seed, std::int64_t offset_seconds,
            bool always_open);

  // Replays history bars (server clock, ascending, one per minute). They are moved by whole
  // weeks, so weekdays and hours stay as they were, until the last one falls within the week
  // that ends at `now_minute`; bars before `first_minute` are dropped. Synthetic prices before
  // and after the replayed span are scaled to join its first open and its last close. Inside
  // the span a minute without a bar has no quotes.
  // `shift`, when given, is the move (whole weeks) fixed by an earlier start, used as it is.
  void replay(std::vector<Bar> bars, std::int32_t now_minute, std::int32_t first_minute,
              std::optional<std::int64_t> shift = std::nullopt);
  // Makes this a cross quoted from two legs at every tick: its bid is value(a) / value(b), where
  // a leg's value is its bid, or one over it when `invert` is set, rounded to this instrument's
  // digits; the spread and tick volume are its own. It quotes only where both legs and its own
  // market hours do. The legs must outlive this feed and must not be crosses.
  void derive(PriceFeed& a, bool invert_a, PriceFeed& b, bool invert_b);
  bool derived() const { return leg_a_ != nullptr; }
  bool replaying() const { return !replay_.empty(); }
  // Minutes the replayed bars were moved by (a whole number of weeks).
  std::int64_t replay_shift() const { return shift_; }

  // Whether the market quotes at a server minute by its hours.
  bool in_session(std::int32_t minute) const;
  // The quotes of a server minute; false when there are none.
  bool quotes(std::int32_t minute, MinuteQuotes& out);
  // The complete bar of a server minute; false when there is none.
  bool bar(std::int32_t minute, Bar& out);
  // The bar of the minute holding `server_second`, formed up to that second; none when the
  // minute has no quotes.
  std::optional<Bar> forming(std::int64_t server_second);
  // The latest tick at or before `server_second`, looking back at most 8 days; none when there
  // is none.
  std::optional<Quote> tick_at(std::int64_t server_second);

 private:
  bool compute(std::int32_t minute, MinuteQuotes& out);
  const Bar* replay_bar(std::int32_t minute) const;

  SimInstrument inst_;
  SyntheticPrices synthetic_;
  std::int64_t offset_minutes_;
  bool always_open_;
  double scale_;  // points per price unit
  std::vector<Bar> replay_;
  std::int64_t shift_ = 0;
  double shift_before_ = 0.0;  // log shifts of the synthetic prices around the replayed span
  double shift_after_ = 0.0;
  // One-minute caches: the last quotes computed and the last backward tick search.
  std::int32_t cached_minute_ = INT32_MIN;
  bool cached_ok_ = false;
  MinuteQuotes cached_;
  std::int32_t back_query_ = INT32_MIN;
  PriceFeed* leg_a_ = nullptr;
  PriceFeed* leg_b_ = nullptr;
  bool invert_a_ = false, invert_b_ = false;
  std::optional<Quote> back_answer_;
};

}  // namespace brontix::sim
