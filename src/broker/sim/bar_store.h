#pragma once
// The bar history of one instrument: closed one-minute bars from the start of the history up to
// the current minute, and the bars of every longer timeframe aggregated from them on the server
// clock (buckets counted from midnight), extended as time passes. Not thread-safe (callers
// serialise).
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "broker/sim/bar.h"
#include "broker/sim/price_feed.h"

namespace brontix::sim {

class BarStore {
 public:
  // The timeframes kept, in minutes.
  static constexpr std::array<int, 7> kFrames = {1, 5, 15, 30, 60, 240, 1440};

  // Keeps at least `history_days` days of bars.
  explicit BarStore(int history_days) : history_days_(history_days) {}

  // Brings the closed one-minute bars up to (not including) `now_minute`. The first call builds
  // the history from the server midnight `history_days` days back; later calls append the new
  // minutes, and old whole days are dropped once a week's worth of surplus has gathered. A
  // clock that moved backwards rebuilds the history.
  void update(PriceFeed& feed, std::int32_t now_minute);
  bool built() const { return next_ != INT32_MIN; }
  // The first minute of the history.
  std::int32_t first_minute() const { return first_; }

  // Up to `count` bars of the timeframe `tf` (minutes, one of kFrames) counted back from
  // position `start`, oldest first. Position 0 is the bar still forming when `forming` (the
  // current one-minute bar) is given, else the newest closed bar. Empty when `start` is beyond
  // the history, `start` is negative or `count` is not positive.
  std::vector<Bar> from_pos(int tf, int start, int count, const std::optional<Bar>& forming);
  // The bars of the timeframe whose opening second lies in [from_second, to_second], oldest
  // first, the forming bar included.
  std::vector<Bar> range(int tf, std::int64_t from_second, std::int64_t to_second,
                         const std::optional<Bar>& forming);

  std::size_t m1_size() const { return m1_.size(); }

 private:
  struct Frame {
    std::vector<Bar> bars;
    std::size_t consumed = 0;  // one-minute bars folded in so far
  };
  const std::vector<Bar>& closed(int tf);
  // The closed bars of `tf` and the head at position 0; `n` is the number of closed bars before
  // the head.
  struct View {
    const std::vector<Bar>* closed;
    std::size_t n;
    std::optional<Bar> head;
    std::size_t size() const { return n + (head ? 1 : 0); }
    const Bar& at(std::size_t i) const { return i < n ? (*closed)[i] : *head; }
  };
  View view(int tf, const std::optional<Bar>& forming);

  int history_days_;
  std::int32_t first_ = 0;
  std::int32_t next_ = INT32_MIN;  // the next minute to append
  std::vector<Bar> m1_;
  std::array<Frame, kFrames.size()> frames_;
};

}  // namespace brontix::sim
