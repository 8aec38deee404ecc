// The scalper's two signal rules over fresh closed bars: the M15-trend / M5-pullback rule and the
// M1 momentum rule. Neither keeps state; the window lengths are part of the rules, because the
// exponential and Wilder means start at the first bar fetched.
#include <algorithm>

#include "broker/indicators.h"
#include "broker/mt5_client.h"
#include "scalper/scalper.h"
#include "scalper/scalper_keys.h"

namespace brontix {

using namespace scalper_keys;

// Picks the rule by an exact text match on "strategy"; anything else, including "Momentum", runs
// the pullback rule. The M15 closes set the direction and the M5 bars time the entry. No result
// means a rate table was missing, while a result without a side means the bars were read and gave
// no entry.
std::optional<ScalperSignal> Scalper::signal(const std::string& sym) {
  const Value s = sc();
  if (text_or_empty(s, "strategy") == "momentum") return signal_momentum(sym);

  const auto m5 = mt_.rates(sym, "M5", 200);
  const auto m15 = mt_.rates(sym, "M15", 200);
  if (!m5 || !m15) return std::nullopt;
  const std::int64_t bar = epoch_seconds(m5->time.back());

  const double e21 = ema(m15->close, 21).back();
  const double e55 = ema(m15->close, 55).back();
  const double c15 = m15->close.back();
  std::string trend;
  // Close and EMA 21 must lie on the same side of EMA 55; when they disagree, or either equals it,
  // the trend is a range.
  if (c15 > e55 && e21 > e55) {
    trend = "up";
  } else if (c15 < e55 && e21 < e55) {
    trend = "down";
  } else {
    return ScalperSignal{.trend = "range",
                         .side = std::nullopt,
                         .atr = std::nullopt,
                         .bar = bar,
                         .rsi = std::nullopt};
  }

  const auto e20 = ema(m5->close, 20);
  const auto r7 = rsi(m5->close, 7);
  const double a = atr(*m5, 14).back();
  const std::size_t n = m5->size();
  const double low3 = std::min({m5->low[n - 1], m5->low[n - 2], m5->low[n - 3]});
  const double high3 = std::max({m5->high[n - 1], m5->high[n - 2], m5->high[n - 3]});
  const double close = m5->close.back();
  const double mean = e20.back();
  const double r_now = r7[n - 1];
  const double r_prev = r7[n - 2];

  // With an ATR of 2.0 and the default 0.1 the tolerance is 0.2, so a low up to 0.2 above EMA 20
  // still counts as a touch.
  const double tol = num_or(s, "pullback_atr", 0.1) * a;
  const double rsi_buy = num_or(s, "rsi_buy", 40);
  const double rsi_sell = num_or(s, "rsi_sell", 60);

  std::optional<std::string> side;
  // RSI 38 then 40 crosses a level of 40, but 40 then 45 does not, because the previous value must
  // lie strictly below.
  if (trend == "up" && low3 <= mean + tol && close > mean && r_prev < rsi_buy && rsi_buy <= r_now) {
    side = "buy";
  } else if (trend == "down" && high3 >= mean - tol && close < mean && r_prev > rsi_sell &&
             rsi_sell >= r_now) {
    side = "sell";
  }
  return ScalperSignal{.trend = trend, .side = side, .atr = a, .bar = bar, .rsi = r_now};
}

std::optional<ScalperSignal> Scalper::signal_momentum(const std::string& sym) {
  const auto m1 = mt_.rates(sym, "M1", 120);
  const auto m5 = mt_.rates(sym, "M5", 60);
  if (!m1 || !m5) return std::nullopt;

  const double e9 = ema(m1->close, 9).back();
  const double e21 = ema(m1->close, 21).back();
  const double close = m1->close.back();
  // The ATR comes from M5 though the entry is judged on M1, so both tables are required and bar
  // carries the M1 time.
  const double a = atr(*m5, 14).back();
  const std::int64_t bar = epoch_seconds(m1->time.back());

  std::optional<std::string> side;
  if (close > e9 && e9 > e21) {
    side = "buy";
  } else if (close < e9 && e9 < e21) {
    side = "sell";
  }
  return ScalperSignal{
      .trend = side.value_or("range"), .side = side, .atr = a, .bar = bar, .rsi = std::nullopt};
}

}  // namespace brontix
