#pragma once
// The timeframes the strategies and the backtester know, with their lengths in minutes, in this
// order: M1, M5, M15, M30, H1, H4, D1. Fixed at compile time; read from any thread.
#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "core/errors.h"

namespace brontix {

struct TimeframeMinutes {
  std::string_view name;
  int minutes;
};

inline constexpr std::array<TimeframeMinutes, 7> TF_MIN{{
    {"M1", 1},
    {"M5", 5},
    {"M15", 15},
    {"M30", 30},
    {"H1", 60},
    {"H4", 240},
    {"D1", 1440},
}};

// Minutes of the timeframe named `tf`, or nullopt when TF_MIN has no such name.
constexpr std::optional<int> find_tf_minutes(std::string_view tf) noexcept {
  for (const auto& e : TF_MIN)
    if (e.name == tf) return e.minutes;
  return std::nullopt;
}

// Minutes of the timeframe named `tf`. Throws KeyError naming it when TF_MIN has no such name.
inline int tf_minutes(std::string_view tf) {
  if (const auto m = find_tf_minutes(tf)) return *m;
  throw KeyError(std::string(tf));
}

}  // namespace brontix
