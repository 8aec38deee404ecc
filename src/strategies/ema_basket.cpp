#include "strategies/align.h"
#include "strategies/registry.h"

namespace brontix {

SignalFrame ema_basket(const Frames& frames, const Value& p) {
  (void)p;
  return _empty(frame_of(frames, "M5"));
}

}  // namespace brontix
