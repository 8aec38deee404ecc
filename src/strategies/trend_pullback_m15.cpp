#include "strategies/align.h"
#include "strategies/registry.h"

namespace brontix {

SignalFrame trend_pullback_m15(const Frames& frames, const Value& p) {
  (void)p;
  return _empty(frame_of(frames, "M5"));
}

}  // namespace brontix
