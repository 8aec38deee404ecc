/*
 * Checks plan_from_signal, which turns distances from a signal into a sized plan, and floor_step,
 * which cuts a volume down to the lot step. The tests begin with a tradable buy and alter single
 * figures, then compare whole plans or reasons. Desk entries are passed as a second mapping to
 * show which of its values override the risk section. Lambdas supply the loss and margin answers,
 * so sizes can be worked out by hand.
 */
#include "risk/plan.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/errors.h"
#include "risk/plan_test_support.h"

namespace brontix {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Holds just the three keys that must be present. Slippage, the volume cap and the margin share
// are left out so that their defaults, 0.05 ATR, 1 lot and 50 %, are tested as well.
Value risk_section() {
  return Value::parse(R"({"max_spread_atr_ratio": 0.25, "risk_per_trade_pct": 1,
                          "max_risk_per_trade_pct": 2})");
}

// An instrument with binary-exact prices: one lot loses 100 per 1.0 of price.
SymbolSpec round_spec() {
  SymbolSpec s;
  s.name = "TEST";
  s.digits = 2;
  s.point = 0.01;
  s.tick_size = 0.01;
  s.tick_value = 1.0;
  s.volume_min = 0.01;
  s.volume_max = 100.0;
  s.volume_step = 0.01;
  // With no broker minimum, 1.5 times the spread is the shortest distance left in force.
  s.stops_level = 0;
  return s;
}

// A buy at ask 100.25 with a spread of 0.25, ATR 2, stop 1, target 2; one lot loses `per_lot`.
SignalInput signal(double per_lot = 1000) {
  SignalInput in;
  in.side = "buy";
  in.sl_dist = 1.0;
  in.tp_dist = 2.0;
  in.atr = 2.0;
  in.spec = round_spec();
  in.bid = 100.0;
  in.ask = 100.25;
  in.equity = 10000;
  in.free_margin = 10000;
  // The stop price is ignored, so the sizes below follow from per_lot alone: 1 % of 10000 is 100,
  // and 100 / 1000 gives 0.1 lots.
  in.loss_fn = [per_lot](std::string_view, double volume, double, double) {
    return std::optional<double>(volume * per_lot);
  };
  return in;
}

TEST(PlanFromSignal, InvalidDistancesRefusedFirst) {
  // An empty risk section would throw KeyError at the first required lookup, so a normal refusal
  // proves that the distances are tested before it.
  Value rc = Value::object();  // nothing else is looked at
  for (double bad : {0.0, -1.0, kNaN, kInf}) {
    // Picks the one figure to spoil: 0 the ATR, 1 the stop, 2 the target. A fresh signal each
    // round keeps the other two valid.
    for (int which = 0; which < 3; ++which) {
      SignalInput in = signal();
      (which == 0 ? in.atr : which == 1 ? in.sl_dist : in.tp_dist) = bad;
      EXPECT_EQ(plan_from_signal(rc, Value::object(), in),
                Plan::refuse("signal bez validnog SL/TP"))
          << which << " " << bad;
    }
  }
}

TEST(PlanFromSignal, SpreadCeilingAndBrokerMinimum) {
  const Value rc = risk_section();
  const Value dc = Value::object();
  SignalInput in = signal();
  in.sl_dist = 0.375;  // exactly 1.5 × spread
  in.atr = 1.0;        // spread exactly 0.25 × ATR
  EXPECT_TRUE(plan_from_signal(rc, dc, in).ok);

  // Just under 1.5 × 0.25 = 0.375, so the minimum is inclusive and applies to the stop.
  in.sl_dist = 0.37;
  EXPECT_EQ(plan_from_signal(rc, dc, in).reason, "SL/TP bliži od minimuma brokera");
  // The stop is made valid again so that only the target is too short.
  in.sl_dist = 1.0;
  in.tp_dist = 0.37;
  EXPECT_EQ(plan_from_signal(rc, dc, in).reason, "SL/TP bliži od minimuma brokera");

  in = signal();
  in.spec.stops_level = 150;  // 1.5 in price
  EXPECT_EQ(plan_from_signal(rc, dc, in).reason, "SL/TP bliži od minimuma brokera");

  in = signal();
  in.ask = 100.75;
  // The spread is 0.75, so the stop must be at least 1.125 away. 1.25 satisfies that, which lets
  // the same signal pass once the desk raises the spread ceiling to 0.375 ATR. The share of 37.5 %
  // prints as 38 %.
  in.sl_dist = 1.25;
  EXPECT_EQ(plan_from_signal(rc, dc, in), Plan::refuse("spread prevelik (0.75000 = 38% ATR)"));
  // The desk's own ceiling goes first.
  EXPECT_TRUE(plan_from_signal(rc, Value::parse(R"({"max_spread_atr": 0.375})"), in).ok);
}

TEST(PlanFromSignal, SellExampleWithTickValueFallback) {
  SignalInput in;
  in.side = "sell";
  in.sl_dist = 0.0030;
  in.tp_dist = 0.0045;
  in.atr = 0.0020;
  in.spec = round_spec();
  in.spec.digits = 5;
  in.spec.point = in.spec.tick_size = 0.00001;
  in.bid = 1.1000;
  in.ask = 1.1002;
  in.equity = 10000;
  in.free_margin = 10000;
  // An empty answer forces the fallback to the tick value. Then 100 / 330 is about 0.303, cut down
  // to 0.3 lots, and the risk is 0.3 × 330 = 99, below the target because the volume is never
  // rounded up.
  in.loss_fn = [](std::string_view, double, double, double) { return std::optional<double>(); };
  const Plan p = plan_from_signal(Value::parse(R"({"max_spread_atr_ratio": 0.3,
      "risk_per_trade_pct": 1, "max_risk_per_trade_pct": 2})"),
                                  Value::object(), in);
  // Loss per lot = (0.003 + spread + 0.05 × ATR) / 0.00001 × 1.0 ≈ 330 (CPython:
  // 329.99999999999784)
  EXPECT_EQ(p, (Plan{true, "ok", "sell", 0.3, 1.1, 1.103, 1.0955, 99.0, 1.5}));
}

TEST(PlanFromSignal, LossFunctionPricesTheStressedStop) {
  SignalInput in = signal();
  std::string seen_side;
  double seen_volume = 0, seen_entry = 0, seen_stop = 0;
  // Keeps the arguments of the call for inspection. The fixed answer of 500 per lot makes the size
  // 100 / 500 = 0.2.
  in.loss_fn = [&](std::string_view side, double volume, double entry, double stop) {
    seen_side = side;
    seen_volume = volume;
    seen_entry = entry;
    seen_stop = stop;
    return std::optional<double>(500.0);
  };
  const Plan p = plan_from_signal(risk_section(), Value::object(), in);
  EXPECT_EQ(seen_side, "buy");
  EXPECT_EQ(seen_volume, 1.0);
  EXPECT_EQ(seen_entry, 100.25);
  EXPECT_EQ(seen_stop, 100.25 - (1.0 + 0.25 + 0.05 * 2.0));  // stop + spread + slippage
  // The loss is priced at 98.9, but the plan carries the bare stop of 99.25 and a reward of 2.0 /
  // 1.0. The widening affects the size only.
  EXPECT_EQ(p, (Plan{true, "ok", "buy", 0.2, 100.25, 99.25, 102.25, 100.0, 2.0}));

  // Slippage configured; a negative or missing price falls back to the tick value.
  in.loss_fn = [](std::string_view, double, double, double) { return std::optional<double>(-1); };
  const Plan fallback =
      plan_from_signal(Value::parse(R"({"max_spread_atr_ratio": 0.25, "risk_per_trade_pct": 1,
          "max_risk_per_trade_pct": 2, "slippage_atr": 0.125})"),
                       Value::object(), in);
  EXPECT_EQ(fallback.risk_usd, 0.66 * 150.0);  // (1 + 0.25 + 0.25) / 0.01 × 1.0 = 150 per lot
  // 100 / 150 is 0.667, cut down to the step of 0.01.
  EXPECT_EQ(fallback.volume, 0.66);

  in.loss_fn = nullptr;
  // Takes away the fallback too, so neither way of pricing a lot is left.
  in.spec.tick_size = 0;
  EXPECT_EQ(plan_from_signal(risk_section(), Value::object(), in),
            Plan::refuse("ne mogu da izračunam vrednost rizika"));
  // NaN counts as no price, just like a negative or empty answer, and the tick size is still zero.
  in.loss_fn = [](std::string_view, double, double, double) { return std::optional<double>(kNaN); };
  EXPECT_EQ(plan_from_signal(risk_section(), Value::object(), in),
            Plan::refuse("ne mogu da izračunam vrednost rizika"));
}

TEST(PlanFromSignal, MinimumLotCeiling) {
  const Value rc = risk_section();
  SignalInput in = signal(2000);
  in.equity = 1000;  // target 10, max 20: the right size 0.005 is below the minimum lot
  // The volume is raised to the minimum lot, whose risk of 20 equals the ceiling exactly.
  EXPECT_EQ(plan_from_signal(rc, Value::object(), in),
            (Plan{true, "ok", "buy", 0.01, 100.25, 99.25, 102.25, 20.0, 2.0}));
  in = signal(2001);
  // The ceiling is compared in money, 20.01 against 20, so the message may show 2.0 % next to a
  // maximum of 2 %.
  in.equity = 1000;
  EXPECT_EQ(plan_from_signal(rc, Value::object(), in).reason,
            "i najmanji lot (0.01) rizikuje $20.01 = 2.0% kapitala (max 2%) – premali nalog za "
            "ovaj stop");
  // The desk's ceiling, printed as configured.
  EXPECT_EQ(plan_from_signal(rc, Value::parse(R"({"max_risk_pct": 1.5})"), in).reason,
            "i najmanji lot (0.01) rizikuje $20.01 = 2.0% kapitala (max 1.5%) – premali nalog za "
            "ovaj stop");
}

TEST(PlanFromSignal, SizeMultiplierLeavesTheCeiling) {
  const Value rc = risk_section();
  SignalInput in = signal(1000);
  EXPECT_EQ(plan_from_signal(rc, Value::object(), in).volume, 0.1);
  // Halves the target to 50, so 50 / 1000 gives 0.05 lots.
  in.size_mult = 0.5;
  EXPECT_EQ(plan_from_signal(rc, Value::object(), in).volume, 0.05);
  in = signal(2000);
  in.equity = 1000;
  in.size_mult = 0.5;  // target 5 but the minimum lot may still reach the full 2 %
  EXPECT_TRUE(plan_from_signal(rc, Value::object(), in).ok);
  // The desk's risk share goes first.
  in = signal(1000);
  // 0.5 % of 10000 is 50, half of what the risk section would allow.
  EXPECT_EQ(plan_from_signal(rc, Value::parse(R"({"risk_pct": 0.5})"), in).volume, 0.05);
}

TEST(PlanFromSignal, VolumeCaps) {
  const Value rc = risk_section();
  SignalInput in = signal(100);
  in.equity = 37000;  // 3.7 lots
  Plan p = plan_from_signal(rc, Value::object(), in);
  // Without max_volume in the desk entry the size stops at one lot, and the risk is worked out
  // again from that lot.
  EXPECT_EQ(p.volume, 1.0);
  EXPECT_EQ(p.risk_usd, 100.0);
  p = plan_from_signal(rc, Value::parse(R"({"max_volume": 5})"), in);
  EXPECT_EQ(p.volume, 3.7);
  // The instrument's maximum of 2 is tighter than the desk's 5, and the smaller one wins.
  in.spec.volume_max = 2.0;
  p = plan_from_signal(rc, Value::parse(R"({"max_volume": 5})"), in);
  EXPECT_EQ(p.volume, 2.0);
  EXPECT_EQ(p.risk_usd, 200.0);
}

TEST(PlanFromSignal, MarginTest) {
  const Value rc = risk_section();
  SignalInput in = signal(1000);
  double answer = 0;
  bool none = false;
  // Reads answer and none by reference, so changing them below changes the next reply without
  // setting the function again.
  in.margin_fn = [&](std::string_view, double, double) {
    return none ? std::optional<double>() : std::optional<double>(answer);
  };
  answer = 5000;  // exactly half of the free margin
  EXPECT_TRUE(plan_from_signal(rc, Value::object(), in).ok);
  answer = 5000.01;
  EXPECT_EQ(plan_from_signal(rc, Value::object(), in),
            Plan::refuse("potrebna margina $5000.01 je prevelika za slobodnu $10000.00"));
  // 60 % of 10000 is 6000, so the margin refused above now fits.
  EXPECT_TRUE(plan_from_signal(Value::parse(R"({"max_spread_atr_ratio": 0.25,
      "risk_per_trade_pct": 1, "max_risk_per_trade_pct": 2, "max_margin_use_pct": 60})"),
                               Value::object(), in)
                  .ok);
  // An unknown margin skips the test instead of refusing.
  none = true;
  EXPECT_TRUE(plan_from_signal(rc, Value::object(), in).ok);
}

TEST(PlanFromSignal, RequiredKeysNamed) {
  auto missing = [](const char* key, const Value& dc) {
    Value rc = risk_section();
    rc.erase(key);
    try {
      plan_from_signal(rc, dc, signal());
    } catch (const KeyError& e) {
      return e.key();
    }
    return std::string("<none>");
  };
  // The desk sets its own value in each of these calls, yet the risk key must still exist, because
  // it is looked up before the desk's value is chosen.
  EXPECT_EQ(missing("max_spread_atr_ratio", Value::parse(R"({"max_spread_atr": 1})")),
            "max_spread_atr_ratio");
  EXPECT_EQ(missing("risk_per_trade_pct", Value::parse(R"({"risk_pct": 1})")),
            "risk_per_trade_pct");
  EXPECT_EQ(missing("max_risk_per_trade_pct", Value::parse(R"({"max_risk_pct": 1})")),
            "max_risk_per_trade_pct");
}

TEST(FloorStep, RoundsDownToTheStep) {
  // Plain division falls short for some of these: 0.3 / 0.1 is 2.9999999999999996 in doubles and
  // would be cut to 0.2. The rule must absorb that noise and still send 0.0099 down to 0.
  struct Case {
    double v, step, want;
  };
  // Expected values from CPython running the same rule.
  const Case cases[] = {
      {0.57, 0.01, 0.57}, {0.3, 0.1, 0.3},    {0.0099, 0.01, 0.0},      {0.123, 0.05, 0.1},
      {1.7, 1, 1},        {7, 2.5, 5.0},      {2.0000000001, 0.5, 2.0}, {0.30303, 0.01, 0.3},
      {-0.5, 0.1, -0.5},  {1e-9, 0.001, 0.0},
  };
  // Equality is exact, so a result of 3 × 0.1 = 0.30000000000000004 would fail where 0.3 is
  // expected.
  for (const auto& c : cases) EXPECT_EQ(floor_step(c.v, c.step), c.want) << c.v << " " << c.step;
}

TEST(FloorStep, BadStepOrVolumeRaises) {
  // The volume is valid here, so the step alone causes the error; the two lines below reverse the
  // roles.
  for (double step : {0.0, -0.01, kNaN, kInf}) EXPECT_THROW(floor_step(1.0, step), ValueError);
  EXPECT_THROW(floor_step(kNaN, 0.01), ValueError);
  EXPECT_THROW(floor_step(kInf, 0.01), ValueError);
}

}  // namespace
}  // namespace brontix
