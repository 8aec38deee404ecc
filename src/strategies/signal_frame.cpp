/*
 * Finds timeframe tables for the strategies, supplies a shared empty table and turns watch results
 * into a mapping.
 */
#include "strategies/signal_frame.h"

#include "core/errors.h"

namespace brontix {

// The reference points into `frames`, which must outlive it.
const BarTable& frame_of(const Frames& frames, std::string_view tf) {
  const auto it = frames.find(tf);
  if (it == frames.end()) throw KeyError(std::string(tf));
  return it->second;
}

const BarTable& FrameTable::empty() {
  // Built once, on first use.
  static const BarTable none;
  return none;
}

Value WatchInfo::to_value() const {
  Value v = Value::object();
  v["pct"] = pct;
  v["dir"] = dir;
  v["upper"] = upper;
  v["lower"] = lower;
  v["ema"] = ema;
  v["allowed"] = allowed;
  v["dist"] = dist;
  return v;
}

}  // namespace brontix
