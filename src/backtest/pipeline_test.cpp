// The whole pipeline (load, resample, strategy, simulation, statistics, portfolio) against the
// pandas reference of testing/data/backtest/pipeline.py on the generated history.
#include <gtest/gtest.h>

#include <cmath>

#include "backtest/history.h"
#include "backtest/simulate.h"
#include "backtest/stats.h"
#include "backtest/test_support.h"
#include "strategies/registry.h"

namespace brontix {
namespace {

// Replays recorded cases through the backtest and compares the outcome with stored reference
// results. The JSON of a case is turned into Rules and Spec, run() produces trades from the shared
// minute history, and the expect helpers compare trades and statistics. Hourly and monthly tables
// are computed from the reference trades, so they do not depend on run(). The portfolio test
// likewise starts from the reference trades of all cases.
Rules rules_of(const Value& j) {
  Rules r;
  // Sessions are appended below, so any that Rules starts with must go first.
  r.sessions.clear();
  for (const Value& w : j.at("sessions"))
    r.sessions.emplace_back(w[0].get<double>(), w[1].get<double>());
  r.friday_stop_utc = j.at("friday_stop_utc").get<int>();
  r.max_spread_atr = j.at("max_spread_atr").get<double>();
  r.max_hold_min = j.at("max_hold_min").get<int>();
  r.trail = j.at("trail");
  r.max_trades_per_day = j.at("max_trades_per_day").get<int>();
  r.sizing = j.at("sizing").get<std::string>();
  r.volume = j.at("volume").get<double>();
  r.risk_usd = j.at("risk_usd").get<double>();
  r.max_volume = j.at("max_volume").get<double>();
  r.slippage = j.at("slippage").get<double>();
  r.partial = partial_from(j.at("partial"));
  r.guard = guard_from(j.at("guard"));
  return r;
}

Spec spec_of(const Value& j) {
  Spec s;
  s.contract = j.at("contract").get<double>();
  s.digits = j.at("digits").get<int>();
  s.volume_min = j.at("volume_min").get<double>();
  s.volume_step = j.at("volume_step").get<double>();
  s.commission_per_lot = j.at("commission_per_lot").get<double>();
  return s;
}

void expect_same_trades(const TradeTable& got, const TradeTable& want) {
  // A fatal assertion leaves this helper only, not the calling test; it keeps the loop from
  // indexing past the shorter table.
  ASSERT_EQ(got.size(), want.size());
  auto near = [](double a, double b) {
    // The tolerance is relative with a floor: 2e-6 for a price of 2000, 1e-9 for values below 1. A
    // NaN on either side fails, because comparing with it is false.
    return std::fabs(a - b) <= 1e-9 * std::max(1.0, std::fabs(b));
  };
  for (std::size_t i = 0; i < got.size(); ++i) {
    const Trade &g = got.rows[i], &w = want.rows[i];
    EXPECT_EQ(g.symbol, w.symbol) << i;
    EXPECT_EQ(g.side, w.side) << i;
    EXPECT_EQ(g.entry_time, w.entry_time) << i;
    EXPECT_EQ(g.exit_time, w.exit_time) << i;
    EXPECT_EQ(g.reason, w.reason) << i;
    EXPECT_EQ(g.hold_min, w.hold_min) << i;
    EXPECT_EQ(g.volume, w.volume) << i;
    const double gv[] = {g.entry, g.exit, g.sl, g.tp, g.pnl, g.risk_usd, g.r, g.spread, g.atr};
    const double wv[] = {w.entry, w.exit, w.sl, w.tp, w.pnl, w.risk_usd, w.r, w.spread, w.atr};
    // The second number in a failure message is the position in the arrays above: 0 is entry, 4 is
    // pnl, 8 is atr.
    for (int k = 0; k < 9; ++k)
      EXPECT_TRUE(near(gv[k], wv[k])) << i << " " << k << " " << gv[k] << " " << wv[k];
  }
}

// Walks both objects in step, so the order of keys must agree as well. Values are compared
// exactly, without the tolerance used for trades.
void expect_same_stats(const Value& got, const Value& want) {
  ASSERT_EQ(got.size(), want.size());
  auto g = got.begin();
  for (auto w = want.begin(); w != want.end(); ++w, ++g) {
    EXPECT_EQ(g.key(), w.key());
    EXPECT_EQ(g.value(), w.value()) << w.key();
  }
}

class PipelineLikePandas : public ::testing::TestWithParam<std::string> {};

TEST_P(PipelineLikePandas, TradesStatsHoursAndMonths) {
  const Value all = bttest::cases();
  // Points into `all`, which therefore has to stay alive for the whole test. It remains null when
  // no case has the parameter's name, and the assertion below stops there.
  const Value* c = nullptr;
  for (const Value& x : all.at("cases"))
    if (x.at("case") == GetParam()) c = &x;
  ASSERT_TRUE(c);
  // Static, so cases run in the same process load the history once.
  static const M1Table m1 = load_mt5_export(bttest::data_dir() + "XAUUSD_M1.csv", 0.01);
  const StrategyEntry& e = STRATEGIES.at(c->at("strategy").get<std::string>());
  static constexpr std::string_view kM5[] = {"M5"};
  const TradeTable got = run(m1, e.strategy, c->at("params"), "M5", kM5, spec_of(c->at("spec")),
                             rules_of(c->at("rules")), "XAUUSD");
  const TradeTable want =
      bttest::read_trades(bttest::data_dir() + c->at("trades").get<std::string>());
  expect_same_trades(got, want);
  // Statistics are checked on the reference trades first: if this passes and the next line fails,
  // the difference comes from the trades rather than from stats().
  expect_same_stats(stats(want, 200.0), c->at("stats"));
  expect_same_stats(stats(got, 200.0), c->at("stats"));
  const std::vector<HourRow> hours = by_hour(want);
  ASSERT_EQ(hours.size(), c->at("by_hour").size());
  for (std::size_t i = 0; i < hours.size(); ++i) {
    const Value& h = c->at("by_hour")[i];
    EXPECT_EQ(hours[i].hour, h[0].get<int>());
    EXPECT_EQ(hours[i].n, h[1].get<std::int64_t>());
    EXPECT_EQ(hours[i].pnl, h[2].get<double>());
    EXPECT_EQ(hours[i].avg_r, h[3].get<double>());
  }
  EXPECT_EQ(by_month(want), c->at("by_month"));
}

// The names must match the "case" fields in the JSON; the lambda also uses them as test name
// suffixes.
INSTANTIATE_TEST_SUITE_P(Cases, PipelineLikePandas,
                         ::testing::Values("plain", "early", "trail", "managed"),
                         [](const auto& info) { return info.param; });

TEST(PortfolioLikePandas, DailyStopAndPause) {
  const Value all = bttest::cases();
  std::vector<TradeTable> tables;
  for (const Value& c : all.at("cases"))
    tables.push_back(bttest::read_trades(bttest::data_dir() + c.at("trades").get<std::string>()));
  TradeTable empty;
  // A null pointer and an empty table lead the list, so portfolio() must accept both without any
  // effect on the result.
  std::vector<const TradeTable*> list{nullptr, &empty};
  // The addresses are taken after `tables` is full, since a later push_back could move its
  // elements.
  for (const TradeTable& t : tables) list.push_back(&t);
  const Value& p = all.at("portfolio");
  const TradeTable got = portfolio(
      list, p.at("start_equity").get<double>(), p.at("daily_stop_pct").get<double>(),
      p.at("max_losses_in_row").get<std::int64_t>(), p.at("pause_min").get<std::int64_t>());
  expect_same_trades(got, bttest::read_trades(bttest::data_dir() + "portfolio.csv"));
  expect_same_stats(stats(got, 200.0), p.at("stats"));
}

}  // namespace
}  // namespace brontix
