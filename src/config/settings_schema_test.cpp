// The settings tables and the invariants the settings operations rely on.
#include "config/settings_schema.h"

#include <gtest/gtest.h>

#include "core/json.h"

namespace brontix {
namespace {

// Collects the table keys in row order, so one comparison with a literal list checks order, number
// and spelling together.
template <typename Spec>
std::vector<std::string> keys(const FieldTable<Spec>& table) {
  std::vector<std::string> out;
  for (const auto& [k, _] : table) out.push_back(k);
  return out;
}

// The settings view iterates over these tables, so the row order is part of what the user sees.
// Adding, moving or renaming a row means changing the lists here too.
TEST(SettingsSchema, FieldListsInOrder) {
  EXPECT_EQ(keys(FIELDS), (std::vector<std::string>{"paused",
                                                    "risk_per_trade_pct",
                                                    "max_risk_per_trade_pct",
                                                    "daily_loss_limit_pct",
                                                    "max_drawdown_pct",
                                                    "max_open_positions",
                                                    "max_trades_per_day",
                                                    "consecutive_losses_half_size",
                                                    "consecutive_losses_pause",
                                                    "close_before_weekend",
                                                    "holidays_enabled",
                                                    "broker_check_enabled",
                                                    "weekly_report_enabled",
                                                    "auto_backtest_enabled",
                                                    "ai_enabled",
                                                    "ai_debate",
                                                    "telegram_token",
                                                    "telegram_chat_id",
                                                    "telegram_enabled",
                                                    "mentor_enabled",
                                                    "mentor_take_usd",
                                                    "mentor_take_r",
                                                    "mentor_take_pct",
                                                    "daily_profit_target_usd",
                                                    "daily_target_action",
                                                    "profit_guard_enabled",
                                                    "profit_guard_on_usd",
                                                    "profit_guard_keep_usd",
                                                    "profit_guard_step_usd",
                                                    "profit_guard_exit_usd",
                                                    "briefing_enabled",
                                                    "onboarded"}));
  EXPECT_EQ(
      keys(DESK_FIELDS),
      (std::vector<std::string>{"enabled", "ai_review", "ai_can_block", "symbols", "max_open",
                                "max_trades_per_day", "risk_pct", "sessions", "shadow_symbols"}));
  // This row is chosen because its table key and configuration key differ. The assertion on the
  // pointer has to come before the lines that dereference it.
  const FieldSpec* weekly = find_field("weekly_report_enabled");
  ASSERT_NE(weekly, nullptr);
  EXPECT_EQ(weekly->section + "." + weekly->key, "reports.weekly_enabled");
  EXPECT_EQ(find_field("ai_debate")->section + "." + find_field("ai_debate")->key, "grok.debate");
}

// Compares the serialised text, because a numeric comparison would accept 1 and 1.0 alike. The
// text 5.0 appears only when the bound is stored as a float, and 1 only when it is an integer.
TEST(SettingsSchema, BoundsKeepTheirType) {
  EXPECT_EQ(py::dumps(find_field("mentor_take_usd")->max), "100000.0");
  EXPECT_EQ(py::dumps(find_field("max_open_positions")->min), "1");
  EXPECT_EQ(py::dumps(find_field("risk_per_trade_pct")->min), "0.1");
  EXPECT_EQ(py::dumps(find_desk_field("risk_pct")->max), "5.0");
  EXPECT_TRUE(find_field("paused")->min.is_null());
}

TEST(SettingsSchema, TablesKeepTheirInvariants) {
  EXPECT_EQ(SYMBOL_OK.size(), 12u);
  EXPECT_EQ(SYMBOL_OK.count("XAUUSD"), 1u);
  EXPECT_EQ(SYMBOL_OK.count("xauusd"), 0u);
  // Each choice key has to resolve to a global text field; a misspelt key would leave its word
  // list attached to nothing.
  for (const auto& [key, words] : CHOICES.items()) {
    ASSERT_NE(find_field(key), nullptr);
    EXPECT_EQ(find_field(key)->type, FieldType::Str);
  }
  std::vector<std::string> names;
  for (const auto& [name, profile] : PROFILES.items()) {
    names.push_back(name);
    // A wrong number of members ends the test here, before the lookups by name that need them to
    // be present.
    ASSERT_EQ(profile.size(), 8u);
    EXPECT_LT(profile["risk_per_trade_pct"], profile["max_risk_per_trade_pct"]);
    EXPECT_EQ(profile["max_open_positions"], 2);
    EXPECT_EQ(profile["consecutive_losses_half_size"], 2);
    EXPECT_EQ(profile["consecutive_losses_pause"], 3);
    for (const auto& [key, v] : profile.items()) {
      const FieldSpec* f = find_field(key);
      ASSERT_NE(f, nullptr) << key;
      // Checks both directions: a float field needs a float value and an int field must not have
      // one. A drawdown of 20.0 passes, while a bare 20 would fail although it is in range.
      EXPECT_EQ(v.is_number_float(), f->type == FieldType::Float) << key;
      // Reading both sides as double lets int and float fields share the comparison, for example
      // 2.0 <= 20.0 <= 90.0 for the drawdown of `mirno`. The fields used in profiles all have
      // bounds, so no null is converted here.
      EXPECT_GE(v.get<double>(), f->min.get<double>()) << key;
      EXPECT_LE(v.get<double>(), f->max.get<double>()) << key;
    }
  }
  // The names come out in insertion order; a sorted object would put `agresivno` first.
  EXPECT_EQ(names, (std::vector<std::string>{"mirno", "umereno", "agresivno"}));
  // The two stronger profiles differ only in their percentages; both allow 6 trades a day.
  EXPECT_EQ(PROFILES["umereno"]["max_trades_per_day"], PROFILES["agresivno"]["max_trades_per_day"]);
}

}  // namespace
}  // namespace brontix
