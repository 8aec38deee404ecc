// The strategy and watch registries, in their fixed order.
#include "strategies/registry.h"

#include <array>

#include "strategies/params.h"

namespace brontix {
namespace {

using TfList = std::string_view;
// These arrays have static storage because the entries below keep only spans into them. The first
// name must be the entry timeframe.
constexpr TfList kPullback[] = {"M5", "M15", "H1"};
constexpr TfList kMomentum[] = {"M1", "M5"};
constexpr TfList kM5[] = {"M5"};
constexpr TfList kMeanReversion[] = {"M5", "M15"};
constexpr TfList kTrendPullback[] = {"M15", "H1"};
constexpr TfList kOrb[] = {"M5", "H1"};
constexpr TfList kM15[] = {"M15"};
constexpr TfList kH1[] = {"H1"};

// Iteration follows this order, and find scans it and returns the first match, so a repeated name
// would hide the later entry.
constexpr StrategyEntry kStrategies[] = {
    {"pullback", &pullback, "M5", kPullback},
    {"momentum", &momentum, "M1", kMomentum},
    {"session_breakout", &session_breakout, "M5", kM5},
    {"mean_reversion", &mean_reversion, "M5", kMeanReversion},
    {"trend_pullback_m15", &trend_pullback_m15, "M15", kTrendPullback},
    {"orb", &orb, "M5", kOrb},
    {"ema_basket", &ema_basket, "M5", kM5},
    {"ema_basket_m15", &ema_basket_m15, "M15", kM15},
    {"donchian", &donchian, "H1", kH1},
    {"donchian_m15", &donchian_m15, "M15", kM15},
};

constexpr WatchEntry kWatch[] = {
    {"donchian", &donchian_watch},
    {"donchian_m15", &donchian_watch_m15},
};

}  // namespace

// constinit makes the compiler reject any run-time initialisation, so other static initialisers
// can already read both registries.
constinit const Registry<StrategyEntry> STRATEGIES{kStrategies};
constinit const Registry<WatchEntry> WATCH{kWatch};

// Any `tf` the caller passes is overridden: {"tf": "H1"} still runs on M15. The modified copy
// lives until the call returns.
SignalFrame ema_basket_m15(const Frames& frames, const Value& p) {
  return ema_basket(frames, strategy_params::with_tf(p, "M15"));
}

SignalFrame donchian_m15(const Frames& frames, const Value& p) {
  return donchian(frames, strategy_params::with_tf(p, "M15"));
}

// `price` passes through unchanged; only the table choice differs from donchian_watch.
WatchInfo donchian_watch_m15(const Frames& frames, const Value& p, double price) {
  return donchian_watch(frames, strategy_params::with_tf(p, "M15"), price);
}

}  // namespace brontix
