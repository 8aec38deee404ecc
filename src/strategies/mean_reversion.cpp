#include "strategies/align.h"
#include "strategies/registry.h"

namespace brontix {

SignalFrame mean_reversion(const Frames& frames, const Value& p) {
  (void)p;
  return _empty(frame_of(frames, "M5"));
}

}  // namespace brontix
