#include "strategies/align.h"
#include "strategies/registry.h"

namespace brontix {

SignalFrame donchian(const Frames& frames, const Value& p) {
  (void)p;
  return _empty(frame_of(frames, "M5"));
}

}  // namespace brontix
namespace brontix {
WatchInfo donchian_watch(const Frames& frames, const Value& p, double price) {
  (void)frames;
  (void)p;
  (void)price;
  return {};
}
}  // namespace brontix
