/*
 * Stores closed one-minute bars and derives the longer timeframes from them on demand. update()
 * moves the minute bars forward; a query then folds the minutes not yet consumed into the frame it
 * needs, and view() puts the forming bar on top without storing it. The consumed counts are
 * positions in the minute list, so whatever removes bars from its front must also reset the
 * frames.
 */
#include "broker/sim/bar_store.h"

#include <algorithm>

#include "broker/sim/calendar.h"

namespace brontix::sim {

namespace {

// Rounds down to the start of the bucket: minute 1439 in a 60-minute frame gives 1380. Floor
// division keeps this right for negative minutes too.
std::int32_t bucket(std::int32_t minute, int tf) {
  return static_cast<std::int32_t>(floor_div(minute, tf) * tf);
}

}  // namespace

void BarStore::update(PriceFeed& feed, std::int32_t now_minute) {
  // A clock that went back, or jumped past the whole history, starts the history again.
  if (built() && (now_minute < next_ || now_minute - (history_days_ + 7) * 1440 > next_)) {
    // Back to the "not built" mark, so the block below starts afresh.
    next_ = INT32_MIN;
  }
  if (!built()) {
    m1_.clear();
    for (auto& f : frames_) f = Frame{};
    first_ = bucket(now_minute - history_days_ * 1440, 1440);
    next_ = first_;
    m1_.reserve(static_cast<std::size_t>(now_minute - first_) + 1440);
  }
  Bar b;
  for (std::int32_t m = next_; m < now_minute; ++m) {
    // A minute for which the feed has no bar leaves a gap; no filler is stored.
    if (feed.bar(m, b)) m1_.push_back(b);
  }
  next_ = std::max(next_, now_minute);
  // Drop whole old days once a week of surplus has gathered.
  const std::int32_t keep_from = bucket(now_minute - history_days_ * 1440, 1440);
  // With 80 days kept, the list grows to 87 before the oldest seven go in one move, which spares
  // an erase at every midnight.
  if (keep_from - first_ >= 7 * 1440) {
    const auto cut = std::lower_bound(m1_.begin(), m1_.end(), keep_from,
                                      [](const Bar& x, std::int32_t m) { return x.minute < m; });
    m1_.erase(m1_.begin(), cut);
    first_ = keep_from;
    for (auto& f : frames_) f = Frame{};
  }
}

const std::vector<Bar>& BarStore::closed(int tf) {
  if (tf == 1) return m1_;
  std::size_t idx = 0;
  while (kFrames[idx] != tf) ++idx;
  Frame& f = frames_[idx];
  // The last bar may cover an unfinished bucket; later calls go on merging into it.
  for (; f.consumed < m1_.size(); ++f.consumed) {
    Bar b = m1_[f.consumed];
    b.minute = bucket(b.minute, tf);
    if (!f.bars.empty() && f.bars.back().minute == b.minute) {
      f.bars.back().merge(b);
    } else {
      f.bars.push_back(b);
    }
  }
  return f.bars;
}

BarStore::View BarStore::view(int tf, const std::optional<Bar>& forming) {
  View v{&closed(tf), 0, std::nullopt};
  v.n = v.closed->size();
  if (forming) {
    Bar f = *forming;
    f.minute = bucket(f.minute, tf);
    if (v.n > 0 && (*v.closed)[v.n - 1].minute == f.minute) {
      // The last closed bar shares the bucket of the forming one, so a copy is merged and takes
      // its place. For five minutes with 10 and 11 closed and 12 forming, all three make up the
      // head, and the stored bar stays as it was.
      v.head = (*v.closed)[v.n - 1];
      v.head->merge(f);
      --v.n;
    } else {
      v.head = f;
    }
  }
  return v;
}

std::vector<Bar> BarStore::from_pos(int tf, int start, int count,
                                    const std::optional<Bar>& forming) {
  const View v = view(tf, forming);
  const auto total = static_cast<std::int64_t>(v.size());
  if (start < 0 || count <= 0 || start >= total) return {};
  // Positions count back from the newest: of 10 bars, start 2 and count 3 give indexes 5 to 7. A
  // count beyond the history stops at index 0.
  const std::int64_t newest = total - 1 - start;
  const std::int64_t oldest = std::max<std::int64_t>(0, newest - count + 1);
  std::vector<Bar> out;
  out.reserve(static_cast<std::size_t>(newest - oldest + 1));
  for (std::int64_t i = oldest; i <= newest; ++i) out.push_back(v.at(static_cast<std::size_t>(i)));
  return out;
}

std::vector<Bar> BarStore::range(int tf, std::int64_t from_second, std::int64_t to_second,
                                 const std::optional<Bar>& forming) {
  const View v = view(tf, forming);
  std::vector<Bar> out;
  if (to_second < from_second) return out;
  const auto begin = std::lower_bound(
      v.closed->begin(), v.closed->begin() + static_cast<std::ptrdiff_t>(v.n), from_second,
      [](const Bar& b, std::int64_t s) { return b.minute * kMinute < s; });
  for (std::size_t i = static_cast<std::size_t>(begin - v.closed->begin()); i < v.size(); ++i) {
    const Bar& b = v.at(i);
    // The binary search covers only the closed bars, so the head may still open before the range.
    if (b.minute * kMinute < from_second) continue;
    if (b.minute * kMinute > to_second) break;
    out.push_back(b);
  }
  return out;
}

}  // namespace brontix::sim
