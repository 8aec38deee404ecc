// A desk runs a strategy on its latest 319 closed bars per timeframe, the backtester on the whole
// history: the row of a bar must carry the same side either way (the generated data of
// testing/data/strategies; the long EMA filters, whose first bars still weigh in after 319 bars,
// are left off). The EMA basket is not among them: its state machine starts idle on the first row
// it is given, so a setup armed before the desk's window is not seen by the desk.
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <string>

#include "strategies/registry.h"
#include "strategies/strategy_test_data.h"
#include "strategies/timeframes.h"

namespace brontix {
namespace {

// The bars of `t` whose time is at or before `until`, the last `rows` of them.
BarTable window(const BarTable& t, ServerTime until, std::size_t rows) {
  std::size_t end = 0;
  while (end < t.size() && t.time[end] <= until) ++end;
  const std::size_t from = end > rows ? end - rows : 0;
  BarTable out;
  for (std::size_t i = from; i < end; ++i)
    out.push_back(t.time[i], t.open[i], t.high[i], t.low[i], t.close[i]);
  return out;
}

struct Case {
  const char* strategy;
  Value p;
  bool fast;  // the M1 data
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.strategy << " " << c.p.dump(); }

class LiveWindow : public ::testing::TestWithParam<Case> {};

TEST_P(LiveWindow, LastRowMatchesTheWholeHistory) {
  const Case& c = GetParam();
  const StrategyEntry& e = STRATEGIES.at(c.strategy);
  Frames all;
  for (std::string_view tf : e.needs) {
    std::string file = c.fast ? "bars_fast_" : "bars_base_";
    for (char ch : tf) file += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    all.emplace(std::string(tf), testdata::read_bars(file + ".csv"));
  }
  const SignalFrame whole = e.strategy(all, c.p);
  const BarTable& entry = all.at(std::string(e.entry_tf));
  int compared = 0, signals = 0;
  for (std::size_t i = 700; i < entry.size(); i += 3) {
    // The desk's view just after bar i closed: every table cut to what had closed by then.
    const ServerTime now = entry.time[i];
    Frames live;
    const auto entry_len = std::chrono::minutes(tf_minutes(e.entry_tf));
    for (const auto& [tf, t] : all)
      live.emplace(tf, window(t, now + entry_len - std::chrono::minutes(tf_minutes(tf)), 319));
    const SignalFrame s = e.strategy(live, c.p);
    ASSERT_FALSE(s.empty());
    ASSERT_EQ(s.time.back(), now);
    EXPECT_EQ(s.side.back(), whole.side[i]) << "row " << i;
    EXPECT_NEAR(s.sl.back(), whole.sl[i], 1e-6 * std::fabs(whole.sl[i])) << "row " << i;
    ++compared;
    signals += whole.side[i] != 0;
  }
  EXPECT_GT(compared, 100);
  EXPECT_GT(signals, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Strategies, LiveWindow,
    ::testing::Values(Case{"session_breakout", {{"min_range_atr", 0.5}, {"max_range_atr", 12}}},
                      Case{"pullback", Value::object()}, Case{"momentum", Value::object(), true},
                      Case{"mean_reversion", {{"adx_max", 35}}}, Case{"orb", Value::object()},
                      Case{"donchian_m15", {{"ema_filter", false}}}),
    [](const auto& info) { return std::string(info.param.strategy); });

}  // namespace
}  // namespace brontix
