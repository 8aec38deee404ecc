// Whole signal frames against an independent pandas computation of each strategy's rules on a
// few thousand generated bars with missing bars, a missing hour and weekends, whose first bars are
// spaced wider than their timeframe (testing/data/strategies, made by gen_strategy_cases.py with
// Debian's python3-pandas). The pandas side aligns with each entry table's real timeframe.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "strategies/registry.h"
#include "strategies/strategy_test_data.h"

namespace brontix {
namespace {

class AgainstPandas : public ::testing::TestWithParam<std::string> {};

const Value& case_named(const std::string& name) {
  for (const Value& c : testdata::strategy_cases())
    if (c["case"] == name) return c;
  throw std::runtime_error("no case " + name);
}

void expect_near(double got, double want, std::size_t row, const char* col) {
  if (std::isnan(want)) {
    EXPECT_TRUE(std::isnan(got)) << col << " row " << row << ": " << got;
    return;
  }
  EXPECT_NEAR(got, want, 1e-9 * std::max(1.0, std::fabs(want))) << col << " row " << row;
}

TEST_P(AgainstPandas, WholeFrameMatches) {
  const Value& c = case_named(GetParam());
  Frames frames;
  for (const auto& [tf, file] : c["frames"].items())
    frames.emplace(tf, testdata::read_bars(file.get<std::string>()));
  const Value params = c["params"];
  const StrategyEntry& entry = STRATEGIES.at(c["strategy"].get<std::string>());
  const SignalFrame got = entry.strategy(frames, params);
  const SignalFrame want = testdata::read_signals(c["expected"].get<std::string>());
  EXPECT_EQ(params, c["params"]);  // the caller's mapping is left as it was
  ASSERT_EQ(got.size(), want.size());
  ASSERT_EQ(got.size(), frames.at(std::string(entry.entry_tf))->size());
  int signals = 0, mismatched = 0;
  for (std::size_t i = 0; i < want.size(); ++i) {
    ASSERT_EQ(got.time[i], want.time[i]) << "row " << i;
    if (got.side[i] != want.side[i] && ++mismatched <= 10)
      ADD_FAILURE() << "side row " << i << ": " << got.side[i] << " vs " << want.side[i];
    signals += want.side[i] != 0;
    expect_near(got.sl[i], want.sl[i], i, "sl");
    expect_near(got.tp[i], want.tp[i], i, "tp");
    expect_near(got.atr[i], want.atr[i], i, "atr");
  }
  EXPECT_EQ(mismatched, 0);
  EXPECT_GT(signals, 0) << "the case should show the rule firing";
}

std::vector<std::string> case_names() {
  std::vector<std::string> names;
  for (const Value& c : testdata::strategy_cases()) names.push_back(c["case"]);
  return names;
}

INSTANTIATE_TEST_SUITE_P(Strategies, AgainstPandas, ::testing::ValuesIn(case_names()),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace brontix
