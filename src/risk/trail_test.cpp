/*
 * Checks the trailing rule, the parsing of its settings and the rounding to half-R levels with
 * plain numbers, so no terminal or journal is needed. A table of worked prices covers both sides
 * under the default settings, and single tests cover the boundaries: zero risk, a stop that does
 * not improve, a wide spread and the hand-over from steps to the continuous trail. The parser
 * tests feed their configurations through the same rule, which shows that order and length of the
 * step list do not disturb the lock.
 */
#include "risk/trail.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>

#include "core/errors.h"

namespace brontix {
namespace {

// One row of the table: a side and a closing price, then the gain, lock and stop expected from
// them. An empty lock or stop means the rule must answer none.
struct RuleCase {
  std::string name;
  bool buy;
  double price;
  double gain;
  std::optional<double> lock;
  std::optional<double> sl;
};
// Lets a failure show the case's name instead of the raw bytes of the struct.
void PrintTo(const RuleCase& c, std::ostream* os) { *os << c.name; }

class TrailRuleTable : public ::testing::TestWithParam<RuleCase> {};

// Entry 100, initial stop 98 (buy) or 102 (sell): R = 2, spread 0.25, no current stop.
TEST_P(TrailRuleTable, DefaultSettings) {
  const RuleCase& c = GetParam();
  const TrailResult r = trail_sl({.is_buy = c.buy,
                                  .entry = 100.0,
                                  .initial_sl = c.buy ? 98.0 : 102.0,
                                  .price = c.price,
                                  .current_sl = 0.0,
                                  .spread = 0.25});
  EXPECT_DOUBLE_EQ(r.gain, c.gain);
  // Presence is compared first, so a missing or an unexpected value fails even though the value
  // check below is then skipped.
  EXPECT_EQ(r.lock.has_value(), c.lock.has_value());
  if (c.lock && r.lock) {
    EXPECT_DOUBLE_EQ(*r.lock, *c.lock);
  }
  EXPECT_EQ(r.new_sl.has_value(), c.sl.has_value());
  if (c.sl && r.new_sl) {
    EXPECT_DOUBLE_EQ(*r.new_sl, *c.sl);
  }
}

// With R = 2, a buy at 105 has gained 2.5 R, keeps 2.5 - 0.5 = 2.0 R and so stops at 100 + 4 =
// 104. At 101 the lock is 0 and the spread of 0.25 sets the stop. The sell rows mirror the buy
// rows around 100. The names become test names, so they must be unique and use only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Worked, TrailRuleTable,
    ::testing::Values(RuleCase{"buy_quarter_r", true, 100.5, 0.25, std::nullopt, std::nullopt},
                      RuleCase{"buy_half_r_spread", true, 101.0, 0.5, 0.0, 100.25},
                      RuleCase{"buy_one_r", true, 102.0, 1.0, 0.5, 101.0},
                      RuleCase{"buy_one_and_half_r", true, 103.0, 1.5, 1.0, 102.0},
                      RuleCase{"buy_continuous", true, 105.0, 2.5, 2.0, 104.0},
                      RuleCase{"buy_losing", true, 99.0, -0.5, std::nullopt, std::nullopt},
                      RuleCase{"sell_quarter_r", false, 99.5, 0.25, std::nullopt, std::nullopt},
                      RuleCase{"sell_half_r_spread", false, 99.0, 0.5, 0.0, 99.75},
                      RuleCase{"sell_one_r", false, 98.0, 1.0, 0.5, 99.0},
                      RuleCase{"sell_one_and_half_r", false, 97.0, 1.5, 1.0, 98.0},
                      RuleCase{"sell_continuous", false, 95.0, 2.5, 2.0, 96.0}),
    [](const auto& info) { return info.param.name; });

TEST(TrailRule, ZeroRiskGivesNothing) {
  // The price is 5 above the entry, yet the gain is reported as 0.0 because there is no R to
  // measure it in.
  const TrailResult r =
      trail_sl({.is_buy = true, .entry = 100.0, .initial_sl = 100.0, .price = 105.0});
  EXPECT_EQ(r, (TrailResult{std::nullopt, 0.0, std::nullopt}));
}

TEST(TrailRule, StopMustImproveTheCurrentStop) {
  TrailResult r = trail_sl({.is_buy = true,
                            .entry = 100.0,
                            .initial_sl = 98.0,
                            .price = 103.0,
                            .current_sl = 102.0,
                            .spread = 0.25});
  // The target of 102 equals the current stop. Gain and lock are still reported, only the new stop
  // is withheld.
  EXPECT_EQ(r, (TrailResult{std::nullopt, 1.5, 1.0}));
  // Within 1e-12 of the current stop counts as no improvement.
  r = trail_sl({.is_buy = true,
                .entry = 100.0,
                .initial_sl = 98.0,
                .price = 103.0,
                .current_sl = 102.0 - 5e-13,
                .spread = 0.25});
  EXPECT_FALSE(r.new_sl);
  // For a sell a better stop is a lower one: the target 98 is refused against 98 and accepted
  // against 99 in the next call.
  r = trail_sl({.is_buy = false,
                .entry = 100.0,
                .initial_sl = 102.0,
                .price = 97.0,
                .current_sl = 98.0,
                .spread = 0.25});
  EXPECT_FALSE(r.new_sl);
  r = trail_sl({.is_buy = false,
                .entry = 100.0,
                .initial_sl = 102.0,
                .price = 97.0,
                .current_sl = 99.0,
                .spread = 0.25});
  ASSERT_TRUE(r.new_sl);
  EXPECT_DOUBLE_EQ(*r.new_sl, 98.0);
}

TEST(TrailRule, ContinuousLockBeatsTheStepLock) {
  // A gain of 3.2 / 2 = 1.6 R keeps 1.1 R, more than the 1.0 of the highest step, so the stop is
  // 100 + 2.2. These values have no exact binary form, hence the tolerance.
  const TrailInput at16{.is_buy = true, .entry = 100.0, .initial_sl = 98.0, .price = 103.2};
  TrailResult r = trail_sl(at16);
  ASSERT_TRUE(r.lock);
  EXPECT_NEAR(*r.lock, 1.1, 1e-12);
  EXPECT_NEAR(*r.new_sl, 102.2, 1e-12);
}

TEST(TrailRule, SpreadAboveTheLockedDistance) {
  const TrailResult r = trail_sl(
      {.is_buy = false, .entry = 100.0, .initial_sl = 102.0, .price = 98.0, .spread = 1.5});
  EXPECT_DOUBLE_EQ(*r.new_sl, 98.5);  // lock 0.5 R = 1.0 < spread 1.5
}

TEST(TrailConfigParse, DefaultsAndOverrides) {
  EXPECT_EQ(TrailConfig::parse(nullptr), trail::DEFAULT);
  EXPECT_EQ(TrailConfig::parse(Value::object()), trail::DEFAULT);
  EXPECT_EQ(TrailConfig::parse(false), trail::DEFAULT);

  // A single given key leaves the others at their defaults.
  const TrailConfig c = TrailConfig::parse(Value::parse(R"({"trail_gap_r": 0.25})"));
  EXPECT_EQ(c.steps.size(), 3u);
  EXPECT_EQ(c.trail_after_r, 1.5);
  EXPECT_EQ(c.trail_gap_r, 0.25);

  // Steps out of order reach the same locks as in order.
  const TrailConfig rev =
      TrailConfig::parse(Value::parse(R"({"steps": [[1.5, 1.0], [1.0, 0.5], [0.5, 0]]})"));
  // The prices stand for gains of 0.25, 0.5, 1.0, 1.45, 1.5 and 2.0 R: below the first step, on
  // each step, just before the last one and in the continuous range.
  for (double price : {100.5, 101.0, 102.0, 102.9, 103.0, 104.0}) {
    const TrailInput in{.is_buy = true, .entry = 100.0, .initial_sl = 98.0, .price = price};
    EXPECT_EQ(trail_sl(in, rev), trail_sl(in)) << price;
  }

  const TrailConfig none = TrailConfig::parse(Value::parse(R"({"steps": []})"));
  EXPECT_TRUE(none.steps.empty());
  // A gain of 1.0 R would lock 0.5 by default. Without steps nothing is locked until 1.5 R.
  const TrailInput in{.is_buy = true, .entry = 100.0, .initial_sl = 98.0, .price = 102.0};
  EXPECT_FALSE(trail_sl(in, none).lock);
}

TEST(TrailConfigParse, RefusesWhatItCannotRead) {
  // Unlike false, true is not an empty value, so it reaches the mapping check and fails there.
  EXPECT_THROW(TrailConfig::parse(true), TypeError);
  EXPECT_THROW(TrailConfig::parse(Value::parse(R"({"steps": [[1.0]]})")), TypeError);
  EXPECT_THROW(TrailConfig::parse(Value::parse(R"({"steps": 3})")), TypeError);
  EXPECT_THROW(TrailConfig::parse(Value::parse(R"({"steps": [["a", 1]]})")), TypeError);
  EXPECT_THROW(TrailConfig::parse(Value::parse(R"({"trail_gap_r": "0.5"})")), TypeError);
  // A key that is present with null is refused and does not fall back to the default.
  EXPECT_THROW(TrailConfig::parse(Value::parse(R"({"trail_gap_r": null})")), TypeError);
  Value many = Value::object();
  many["steps"] = Value::array();
  // The inclusive bound adds one entry more than the limit. The pairs are well formed, so only
  // their number can be the cause of the error.
  for (std::size_t i = 0; i <= TrailConfig::kMaxSteps; ++i) {
    many["steps"].push_back(Value::array({i, 0}));
  }
  EXPECT_THROW(TrailConfig::parse(many), TypeError);
}

// Long step tables (here 200 steps of a quarter R each) are read whole; the highest reached
// step sets the lock.
TEST(TrailConfigParse, ManyStepsAreRead) {
  // Puts the continuous trail out of reach, so the steps alone decide the lock.
  Value cfg = Value::parse(R"({"trail_after_r": 1000})");
  cfg["steps"] = Value::array();
  // Step i is reached at i quarters and locks one quarter less, listed from the highest down.
  // Quarters are exact in binary, which allows the exact comparisons below.
  for (int i = 200; i >= 1; --i) cfg["steps"].push_back(Value::array({i * 0.25, (i - 1) * 0.25}));
  const TrailConfig c = TrailConfig::parse(cfg);
  ASSERT_EQ(c.steps.size(), 200u);
  const TrailInput in{.is_buy = true, .entry = 100.0, .initial_sl = 99.0, .price = 140.1};
  EXPECT_EQ(trail_sl(in, c).lock, 39.75);  // reached 40.0 (step 160), locks 39.75
  // A gain of 60 R lies beyond the last step at 50 R, whose lock of 49.75 stays in force.
  const TrailInput top{.is_buy = true, .entry = 100.0, .initial_sl = 99.0, .price = 160.0};
  EXPECT_EQ(trail_sl(top, c).lock, 49.75);
}

// Doubling 1.25 gives 2.5, which goes down to the even 2 and yields 1.0, while 1.75 gives 3.5,
// which goes up to 4 and yields 2.0.
TEST(TrailBucket, HalfStepsRoundHalfToEven) {
  EXPECT_EQ(trail_bucket(std::nullopt), 0.0);
  EXPECT_EQ(trail_bucket(0.0), 0.0);
  EXPECT_EQ(trail_bucket(1.25), 1.0);
  EXPECT_EQ(trail_bucket(1.3), 1.5);
  EXPECT_EQ(trail_bucket(1.6), 1.5);
  EXPECT_EQ(trail_bucket(1.75), 2.0);
}

}  // namespace
}  // namespace brontix
