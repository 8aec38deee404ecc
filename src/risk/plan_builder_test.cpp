/*
 * Checks build_plan, can_open_new and breakeven_sl against exact reasons, prices and volumes. The
 * plan tests start from one tradable decision and one risk section, change a few figures and
 * compare the resulting plan or its reason, so a refusal points at the figure that was changed.
 * Lambdas stand in for the broker's loss and margin answers, so no terminal is needed. Reason
 * texts are compared whole, so rewording a message or changing how a number in it is formatted
 * fails a test here.
 */
#include "risk/plan_builder.h"

#include <gtest/gtest.h>

#include <limits>

#include "core/errors.h"
#include "core/py.h"
#include "risk/plan_test_support.h"

namespace brontix {
namespace {

// Compares false with everything, itself included, so a plain "not above zero" test written as x
// <= 0 would let it through.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

UtcTime at(const char* text) { return py::strptime(text, "%Y-%m-%d %H:%M:%S").time; }

// Whole numbers are written without a decimal point on purpose of the messages: they print limits
// as configured, so 2 gives "(2%)" and 3 gives "(max 3)".
Value risk_section() {
  return Value::parse(R"({"min_confidence": 0.55, "max_spread_atr_ratio": 0.25,
      "min_sl_atr": 0.5, "max_sl_atr": 3, "min_reward_risk": 1.5, "risk_per_trade_pct": 1,
      "max_risk_per_trade_pct": 2, "max_margin_use_pct": 50, "daily_loss_limit_pct": 3,
      "max_open_positions": 3, "max_trades_per_day": 10, "no_new_trades_friday_after_utc": 20})");
}

// bid 100, ask 100.25, ATR 2; a buy with its stop 1.0 below the ask (0.5 ATR, the shortest
// allowed) and its target 2.0 above; one lot loses `per_lot` at the stop.
DecisionInput decision_input(double per_lot = 1000) {
  // With these figures the spread is 0.25 / 2 = 0.125 ATR, the reward to risk is 2.0 / 1.0 = 2,
  // and 1 % of 10000 is 100, which buys 100 / 1000 = 0.1 lots. The prices are multiples of a
  // quarter, exact in binary, so tests that sit right on a limit don't depend on rounding noise.
  DecisionInput in;
  in.decision = Value::parse(R"({"action": "buy", "confidence": 0.8, "sl": 99.25, "tp": 102.25})");
  in.symbol = "TEST";
  in.spec.digits = 2;
  in.spec.point = 0.01;
  in.spec.tick_size = 0.01;
  in.spec.tick_value = 1.0;
  in.spec.volume_min = 0.01;
  in.spec.volume_max = 100.0;
  in.spec.volume_step = 0.01;
  in.bid = 100.0;
  in.ask = 100.25;
  in.atr_entry = 2.0;
  in.equity = 10000;
  in.free_margin = 10000;
  // The loss grows with the volume alone and ignores both prices, so moving the stop changes the
  // checks but not the size. per_lot is captured by value because the lambda outlives this call.
  in.loss_fn = [per_lot](std::string_view, double volume, double, double) {
    return std::optional<double>(volume * per_lot);
  };
  return in;
}

// The pointers refer to string literals, so copying a case into the test registry is cheap and
// leaves nothing to free.
struct DecisionCase {
  const char* name;
  const char* decision;  // JSON of the decision mapping
  const char* reason;    // "ok" for a tradable plan
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of raw
// bytes.
void PrintTo(const DecisionCase& c, std::ostream* os) { *os << c.name; }

class BuildPlanDecision : public testing::TestWithParam<DecisionCase> {};

// Only the decision is replaced; market, account and risk section stay as in the helpers, so the
// reason depends on the decision text alone.
TEST_P(BuildPlanDecision, Reason) {
  DecisionInput in = decision_input();
  in.decision = Value::parse(GetParam().decision);
  EXPECT_EQ(build_plan(risk_section(), in).reason, GetParam().reason);
}

// Limits are inclusive: a stop of 0.5 or 3 ATR, a reward of 1.5 and a confidence of 0.55 pass. The
// price order is strict, so a target equal to the ask is refused. A missing confidence counts as
// 0, but an empty text is malformed. Confidence is compared unrounded and printed rounded, hence
// "0.55 < 0.55" for 0.545. StopTooFar is 6.25 / 2 = 3.125 ATR, printed 3.12 by rounding half to
// even; its target gives 9.5 / 6.25 = 1.52, so the reward rule is not what refuses it. Case names
// become test names and must be unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Steps, BuildPlanDecision,
    testing::Values(
        DecisionCase{"Buy", R"({"action": "buy", "confidence": 0.8, "sl": 99.25, "tp": 102.25})",
                     "ok"},
        DecisionCase{"UpperCaseBuy",
                     R"({"action": "BUY", "confidence": 0.8, "sl": 99.25, "tp": 102.25})", "ok"},
        DecisionCase{"OtherWord", R"({"action": "hold", "confidence": 0.8, "sl": 1, "tp": 2})",
                     "trader je rekao skip"},
        DecisionCase{"NoAction", R"({"confidence": 0.8, "sl": 1, "tp": 2})",
                     "trader je rekao skip"},
        DecisionCase{"NullAction", R"({"action": null, "sl": 1, "tp": 2})", "trader je rekao skip"},
        DecisionCase{"NoStop", R"({"action": "buy", "confidence": 0.8, "tp": 102.25})",
                     "trader nije dao ispravne SL/TP brojeve"},
        DecisionCase{"StopNotANumber",
                     R"({"action": "buy", "confidence": 0.8, "sl": "oko 99", "tp": 102.25})",
                     "trader nije dao ispravne SL/TP brojeve"},
        DecisionCase{"EmptyConfidence",
                     R"({"action": "buy", "confidence": "", "sl": 99.25, "tp": 102.25})",
                     "trader nije dao ispravne SL/TP brojeve"},
        DecisionCase{"NullTarget",
                     R"({"action": "buy", "confidence": 0.8, "sl": 99.25, "tp": null})",
                     "trader nije dao ispravne SL/TP brojeve"},
        DecisionCase{"NaNTarget",
                     R"({"action": "buy", "confidence": 0.8, "sl": 99.25, "tp": "nan"})",
                     "trader nije dao ispravne SL/TP brojeve"},
        DecisionCase{"InfiniteTarget",
                     R"({"action": "buy", "confidence": 0.8, "sl": 99.25, "tp": "inf"})",
                     "trader nije dao ispravne SL/TP brojeve"},
        DecisionCase{"NumericTexts",
                     R"({"action": "buy", "confidence": "0.8", "sl": " 99.25", "tp": "102.25"})",
                     "ok"},
        DecisionCase{"NoConfidence", R"({"action": "buy", "sl": 99.25, "tp": 102.25})",
                     "premala sigurnost 0.00 < 0.55"},
        DecisionCase{"ConfidenceBelow",
                     R"({"action": "buy", "confidence": 0.545, "sl": 99.25, "tp": 102.25})",
                     "premala sigurnost 0.55 < 0.55"},
        DecisionCase{"ConfidenceAtMinimum",
                     R"({"action": "buy", "confidence": 0.55, "sl": 99.25, "tp": 102.25})", "ok"},
        DecisionCase{"BuyStopAboveAsk",
                     R"({"action": "buy", "confidence": 0.8, "sl": 101, "tp": 102.25})",
                     "BUY mora imati SL < cena < TP (sl=101.0, cena=100.25, tp=102.25)"},
        DecisionCase{"BuyTargetBelowAsk",
                     R"({"action": "buy", "confidence": 0.8, "sl": 99.25, "tp": 100.25})",
                     "BUY mora imati SL < cena < TP (sl=99.25, cena=100.25, tp=100.25)"},
        DecisionCase{"Sell", R"({"action": "sell", "confidence": 0.8, "sl": 101, "tp": 98})", "ok"},
        DecisionCase{"SellWrongOrder",
                     R"({"action": "sell", "confidence": 0.8, "sl": 101, "tp": "100.5"})",
                     "SELL mora imati TP < cena < SL (tp=100.5, cena=100.0, sl=101.0)"},
        DecisionCase{"StopTooClose",
                     R"({"action": "buy", "confidence": 0.8, "sl": 99.5, "tp": 102.25})",
                     "SL preblizu (0.38 ATR)"},
        DecisionCase{"StopTooFar",
                     R"({"action": "buy", "confidence": 0.8, "sl": 94, "tp": 109.75})",
                     "SL predaleko (3.12 ATR)"},
        DecisionCase{"StopAtLongest",
                     R"({"action": "buy", "confidence": 0.8, "sl": 94.25, "tp": 109.25})", "ok"},
        DecisionCase{"RewardAtMinimum",
                     R"({"action": "buy", "confidence": 0.8, "sl": 99.25, "tp": 101.75})", "ok"},
        DecisionCase{"RewardBelow",
                     R"({"action": "buy", "confidence": 0.8, "sl": 99.25, "tp": 101.5})",
                     "odnos dobitak/rizik 1.25 < 1.5"}),
    [](const testing::TestParamInfo<DecisionCase>& info) { return std::string(info.param.name); });

TEST(BuildPlan, StopAndTargetAreRoundedToTheInstrumentsDigits) {
  // A gold quote with two digits: the trader's prices as a model writes them.
  DecisionInput in = decision_input();
  in.bid = 2650.0;
  in.ask = 2650.25;
  in.atr_entry = 3.0;
  // Both prices carry more than two digits, one as a number and one as a text, so either path into
  // the rounding is exercised.
  in.decision = Value::parse(R"({"action": "buy", "confidence": 0.8,
      "sl": 2646.6700499999997, "tp": "2657.335"})");
  const Plan p = build_plan(risk_section(), in);
  ASSERT_TRUE(p.ok) << p.reason;
  EXPECT_EQ(p.sl, 2646.67);
  EXPECT_EQ(p.tp, 2657.34);  // a numeric text is rounded too
  EXPECT_EQ(p.entry, 2650.25);
  // The ratio follows from the rounded prices: 7.09 / 3.58 = 1.98.
  EXPECT_EQ(p.rr, py::round((2657.34 - 2650.25) / (2650.25 - 2646.67), 2));

  // Five digits, and a stop that rounds onto the ask is refused like one given there.
  in = decision_input();
  // Only digits and point change. The tick size stays at 0.01, which does no harm because loss_fn
  // prices the risk here.
  in.spec.digits = 5;
  in.spec.point = 0.00001;
  in.bid = 1.0850;
  in.ask = 1.08512;
  in.atr_entry = 0.002;
  // A sell enters at the bid, 1.0850. The rounded stop is 0.00112 away, or 0.56 ATR, and the
  // target 0.002 away, so the reward is about 1.79 and the plan passes.
  in.decision = Value::parse(R"({"action": "sell", "confidence": 0.8, "sl": 1.086123456,
      "tp": 1.0830049})");
  const Plan q = build_plan(risk_section(), in);
  ASSERT_TRUE(q.ok) << q.reason;
  EXPECT_EQ(q.sl, 1.08612);
  EXPECT_EQ(q.tp, 1.083);
  // 1.085124 becomes 1.08512, the ask itself. The message shows the rounded stop, which proves the
  // order is tested after rounding and that equality is refused.
  in.decision = Value::parse(R"({"action": "buy", "confidence": 0.8, "sl": 1.085124,
      "tp": 1.09})");
  EXPECT_EQ(build_plan(risk_section(), in).reason,
            "BUY mora imati SL < cena < TP (sl=1.08512, cena=1.08512, tp=1.09)");
}

TEST(BuildPlan, MarketChecks) {
  const Value cfg = risk_section();
  DecisionInput in = decision_input();
  // NaN belongs in this list because it fails no ordinary comparison with zero. The whole plan is
  // compared, so a refusal must also leave the other fields as Plan::refuse sets them.
  for (double bad : {0.0, -2.0, kNaN}) {
    in.atr_entry = bad;
    EXPECT_EQ(build_plan(cfg, in), Plan::refuse("ATR nije validan")) << bad;
  }
  in = decision_input();
  // The spread is now 0.75 against a ceiling of 0.25 × 2 = 0.5.
  in.ask = 100.75;
  // The reward is now 1.5 / 2.0 = 0.75, also below its minimum, so the expected reason shows that
  // the spread is tested before the reward to risk.
  in.decision["sl"] = 98.75;
  EXPECT_EQ(build_plan(cfg, in).reason, "spread prevelik (0.75000 vs ATR 2.00000)");

  in = decision_input();
  in.spec.stops_level = 150;  // 1.5 in price: the stop is 1.0 away
  EXPECT_EQ(build_plan(cfg, in).reason, "SL/TP bliži od minimuma brokera");
  // 100 points of 0.01 make 1.0, so the broker's minimum is inclusive.
  in.spec.stops_level = 100;  // exactly the stop distance
  EXPECT_TRUE(build_plan(cfg, in).ok);
}

TEST(BuildPlan, SizesAtTheTradersOwnStop) {
  DecisionInput in = decision_input();
  std::string seen_side;
  double seen_entry = 0, seen_stop = 0;
  // The mixed-case action must reach loss_fn and the plan as "sell", the spelling both sides of
  // the sizing use.
  in.decision = Value::parse(R"({"action": "Sell", "confidence": 0.9, "sl": 101.123456,
                                 "tp": 96.0})");
  // Records the arguments by reference so they can be inspected after the call. The lambda refers
  // to locals of this test and must not outlive them.
  in.loss_fn = [&](std::string_view side, double volume, double entry, double stop) {
    seen_side = side;
    seen_entry = entry;
    seen_stop = stop;
    return std::optional<double>(volume * 500);
  };
  const Plan p = build_plan(risk_section(), in);
  EXPECT_EQ(seen_side, "sell");
  EXPECT_EQ(seen_entry, 100.0);
  // Sized at the stop the order carries: the trader's, rounded to the instrument's digits.
  EXPECT_EQ(seen_stop, 101.12);
  // 100 of risk at 500 per lot gives 0.2 lots and a risk of 100 again; the reward is 4.0 / 1.12 =
  // 3.57.
  EXPECT_EQ(p,
            (Plan{true, "ok", "sell", 0.2, 100.0, 101.12, 96.0, 100.0, py::round(4.0 / 1.12, 2)}));

  // Without a terminal price the tick value prices the bare stop distance (no spread or slippage).
  in = decision_input();
  in.loss_fn = nullptr;
  EXPECT_EQ(build_plan(risk_section(), in).volume, 1.0);  // 100 / (1.0 / 0.01 × 1.0)
  // With no loss function and no tick size there is no way to price a lot, so the plan is refused
  // instead of dividing by zero.
  in.spec.tick_size = 0;
  EXPECT_EQ(build_plan(risk_section(), in), Plan::refuse("ne mogu da izračunam vrednost rizika"));
}

TEST(BuildPlan, MinimumLotVolumeCapAndMargin) {
  const Value cfg = risk_section();
  // The target risk is 10, which would be 0.005 lots, below the 0.01 minimum. The size is raised
  // to the minimum lot as long as that stays within the 2 % ceiling.
  DecisionInput in = decision_input(2000);
  in.equity = 1000;
  EXPECT_EQ(build_plan(cfg, in).volume, 0.01);  // minimum lot risk 20 = max risk
  in = decision_input(2001);
  // One cent over the ceiling of 20 is enough for a refusal.
  in.equity = 1000;
  EXPECT_EQ(build_plan(cfg, in).reason,
            "i minimalni lot (0.01) rizikuje $20.01 – više od max $20.00 (2%)");

  in = decision_input(100);
  in.equity = 37000;  // 3.7 lots: no desk cap here
  EXPECT_EQ(build_plan(cfg, in).volume, 3.7);
  // The instrument's own maximum still caps the size, and the reported risk follows the capped
  // volume: 2.5 × 100 = 250, not the 370 aimed at.
  in.spec.volume_max = 2.5;
  EXPECT_EQ(build_plan(cfg, in).volume, 2.5);
  EXPECT_EQ(build_plan(cfg, in).risk_usd, 250.0);

  in = decision_input();
  // Half of the free 10000 may be used, so 5000.5 is refused and exactly 5000 passes.
  in.margin_fn = [](std::string_view, double, double) { return std::optional<double>(5000.5); };
  EXPECT_EQ(build_plan(cfg, in),
            Plan::refuse("potrebna margina $5000.50 je prevelika za slobodnu $10000.00"));
  in.margin_fn = [](std::string_view, double, double) { return std::optional<double>(5000); };
  EXPECT_TRUE(build_plan(cfg, in).ok);
  // The margin share is read only when the margin is known.
  Value no_share = cfg;
  // margin_fn still answers 5000 at this point, so the share is needed and its absence throws.
  no_share.erase("max_margin_use_pct");
  EXPECT_THROW(build_plan(no_share, in), KeyError);
  // An empty answer means the margin is unknown; the margin test is then skipped and the plan
  // stands.
  in.margin_fn = [](std::string_view, double, double) { return std::optional<double>(); };
  EXPECT_TRUE(build_plan(no_share, in).ok);
}

TEST(BuildPlan, MissingKeysNamed) {
  // The default input is tradable, so no early refusal hides a later lookup. max_margin_use_pct is
  // not listed because this input has no margin_fn and the key is not read.
  for (const char* key : {"min_confidence", "max_spread_atr_ratio", "min_sl_atr", "max_sl_atr",
                          "min_reward_risk", "risk_per_trade_pct", "max_risk_per_trade_pct"}) {
    Value cfg = risk_section();
    cfg.erase(key);
    try {
      build_plan(cfg, decision_input());
      // Reached only when nothing was thrown; the key in the message tells which lookup went
      // missing.
      ADD_FAILURE() << key;
    } catch (const KeyError& e) {
      EXPECT_EQ(e.key(), key);
    }
  }
}

TEST(CanOpenNew, ChecksInOrder) {
  const Value cfg = risk_section();
  // A Wednesday at noon, so neither the Friday nor the weekend rule applies.
  OpenFigures f{10000, 10000, 0, 0, at("2025-03-12 12:00:00"), false};
  EXPECT_EQ(can_open_new(cfg, f), (OpenVerdict{true, "ok"}));

  // 9700 against 10000 is exactly -3 %, which already refuses. Nine open positions break the next
  // rule too, so the reason shows that the daily loss is tested first.
  OpenFigures loss = f;
  loss.equity = 9700;
  loss.open_positions = 9;
  EXPECT_EQ(can_open_new(cfg, loss),
            (OpenVerdict{false, "dnevni limit gubitka dostignut (-3.00%)"}));

  // Three positions at a maximum of three refuse. The date is a Saturday, so the position rule
  // must come before the weekend rule.
  OpenFigures open = f;
  open.open_positions = 3;
  open.now = at("2025-03-15 12:00:00");
  EXPECT_EQ(can_open_new(cfg, open), (OpenVerdict{false, "već ima 3 otvorenih pozicija (max 3)"}));

  // The message prints today's count, 12, not the limit of 10.
  OpenFigures trades = f;
  trades.trades_today = 12;
  EXPECT_EQ(can_open_new(cfg, trades),
            (OpenVerdict{false, "dostignut max broj trejdova danas (12)"}));

  // A Friday at the configured hour exactly: the cut-off is inclusive, and one second earlier is
  // still allowed.
  OpenFigures friday = f;
  friday.now = at("2025-03-14 20:00:00");
  EXPECT_EQ(can_open_new(cfg, friday),
            (OpenVerdict{false, "petak uveče – bez novih pozicija pred vikend"}));
  friday.now = at("2025-03-14 19:59:59");
  EXPECT_TRUE(can_open_new(cfg, friday).allowed);

  OpenFigures sunday = f;
  sunday.now = at("2025-03-16 08:00:00");
  EXPECT_EQ(can_open_new(cfg, sunday), (OpenVerdict{false, "vikend"}));
  // Crypto trades through the weekend, so the same Sunday is allowed.
  sunday.is_crypto = true;
  EXPECT_TRUE(can_open_new(cfg, sunday).allowed);
}

TEST(CanOpenNew, DayStartZeroAndKeys) {
  Value cfg = risk_section();
  // A day-start equity of zero can't be divided by.
  OpenFigures f{5000, 0, 0, 0, at("2025-03-12 12:00:00"), false};
  EXPECT_TRUE(can_open_new(cfg, f).allowed);  // the day result counts as 0 %
  // A limit of 0 is reached by a flat day, so the check refuses even without a loss.
  cfg["daily_loss_limit_pct"] = 0;
  EXPECT_EQ(can_open_new(cfg, f), (OpenVerdict{false, "dnevni limit gubitka dostignut (0.00%)"}));

  cfg = risk_section();
  cfg.erase("no_new_trades_friday_after_utc");
  EXPECT_TRUE(can_open_new(cfg, f).allowed);  // read only on Fridays
  // Friday morning, well before any cut-off, yet the hour must be read to be compared, so the
  // missing key throws. Crypto skips the rule and the lookup with it.
  f.now = at("2025-03-14 08:00:00");
  EXPECT_THROW(can_open_new(cfg, f), KeyError);
  f.is_crypto = true;
  EXPECT_TRUE(can_open_new(cfg, f).allowed);
}

TEST(BreakevenSl, ArmsAtTheGivenMultiple) {
  // Fixes the spread at 0.2 and the arming multiple at 1, so a position with an initial risk of 2
  // arms after a gain of 2.
  auto be = [](bool buy, double entry, double initial, double price) {
    return breakeven_sl({buy, entry, initial, price, 0.2, 1.0});
  };
  EXPECT_EQ(be(true, 100, 98, 101.99), std::nullopt);
  // The gain equals the risk exactly, which is enough; the stop becomes 100 + 0.2. The sell below
  // mirrors it at 100 - 0.2.
  EXPECT_EQ(be(true, 100, 98, 102), 100.2);
  EXPECT_EQ(be(false, 100, 102, 98.01), std::nullopt);
  EXPECT_EQ(be(false, 100, 102, 98), 99.8);
  // Without this rule a zero risk would make the needed gain zero, and the move would arm at once.
  EXPECT_EQ(be(true, 100, 100, 150), std::nullopt);  // no initial risk
  EXPECT_EQ(be(false, 100, 100, 50), std::nullopt);
  // Half of the risk of 2 is 1, reached at 101; with no spread the stop is the entry itself.
  EXPECT_EQ(breakeven_sl({true, 100, 98, 101, 0.0, 0.5}), 100.0);
}

}  // namespace
}  // namespace brontix
