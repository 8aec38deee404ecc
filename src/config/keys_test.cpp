/*
 * Checks how the configuration readers treat missing, null, mistyped and present entries. The
 * cases parse small YAML texts into a Value, hand it to the readers, and compare the answer, or
 * the key carried by a thrown KeyError, with the expected one. Three of them reach beyond such a
 * text: one sets process environment variables and removes them at its end, one works under a
 * temporary application root, and one loads the repository's own config.yaml.
 */
#include "config/keys.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "core/app_root.h"
#include "core/config_load.h"
#include "core/errors.h"
#include "testing/temp_dir.h"

namespace brontix {
namespace {

// Turns a KeyError into the key it carries, so a test can assert which part of a path was
// reported. A normal return yields a marker text that matches no real key, and an exception of
// another type passes on to the test framework.
std::string key_error(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const KeyError& e) {
    return e.key();
  }
  return "<no KeyError>";
}

TEST(ConfigKeys, NullOrNonMappingSectionsCountAsMissing) {
  const Value cfg = parse_yaml(
      "dashboard:\n"          // null section
      "mt5: true\n"           // not a mapping
      "grok: {enabled: ~}\n"  // null leaf
      "reports: {briefing_hour: ~}\n");
  // Looking through a null section ends in nullptr rather than in a null value.
  EXPECT_EQ(path(cfg, {"dashboard", "port"}), nullptr);
  EXPECT_EQ(dashboard_port(cfg), 8787);
  EXPECT_TRUE(dashboard_phone_link(cfg));
  EXPECT_TRUE(mt5_enabled(cfg));
  // A scalar where a mapping belongs is answered with an empty object, so a caller can look up or
  // iterate without checking the type first.
  EXPECT_TRUE(section(cfg, {"mt5"}).is_object() && section(cfg, {"mt5"}).empty());
  ASSERT_NE(path(cfg, {"reports", "briefing_hour"}), nullptr);  // present, null
  // The entry exists, as the line above shows, yet its null still gives way to the fallback 7.
  EXPECT_EQ(get_int(cfg, {"reports", "briefing_hour"}, 7), 7);
  EXPECT_FALSE(grok_enabled(cfg));  // a present null is a false value
  // The error names the first part of the path that fails: dashboard itself is null, so "port" is
  // not blamed. In the next check grok is a mapping, so the missing leaf is named.
  EXPECT_EQ(key_error([&] { require(cfg, {"dashboard", "port"}); }), "dashboard");
  EXPECT_EQ(key_error([&] { require(cfg, {"grok", "model"}); }), "model");
  EXPECT_EQ(key_error([&] { journal_path(cfg); }), "journal_path");
  EXPECT_EQ(key_error([&] { journal_path(Value()); }), "journal_path");  // empty config.yaml
}

TEST(ConfigKeys, ConvertsWithPythonRules) {
  const Value cfg = parse_yaml(
      "telegram: {chat_id: -1001234567890, token: ' abc '}\n"
      "dashboard: {port: '8788', phone_link: 'false'}\n"
      "risk: {max_open_positions: 2.9, daily_loss_limit_pct: 3}\n"
      "symbols: [XAUUSD, 1]\n"
      "crypto_symbols: BTCUSD\n"
      "bad: {port: abc}\n");
  EXPECT_EQ(get_str(cfg, {"telegram", "chat_id"}, ""), "-1001234567890");
  // The generic reader keeps the blanks; a caller that wants them gone has to trim the text
  // itself.
  EXPECT_EQ(get_str(cfg, {"telegram", "token"}, ""), " abc ");
  EXPECT_EQ(dashboard_port(cfg), 8788);
  EXPECT_TRUE(dashboard_phone_link(cfg));  // a non-empty text is true
  // The fraction is dropped, not rounded: 2.9 gives 2, not 3.
  EXPECT_EQ(require_int(cfg, {"risk", "max_open_positions"}), 2);
  EXPECT_EQ(require_double(cfg, {"risk", "daily_loss_limit_pct"}), 3.0);
  EXPECT_EQ(config_symbols(cfg), (std::vector<std::string>{"XAUUSD", "1"}));
  // A single text is refused where a list is expected; it is not wrapped into a list of one.
  EXPECT_THROW(get_list(cfg, {"crypto_symbols"}), TypeError);
  EXPECT_EQ(get_list(cfg, {"desks", "x", "shadow_symbols"}), Value::array());
  // The fallback 1 covers only absent or null entries. Text that is present but not a number
  // throws.
  EXPECT_THROW(get_int(cfg, {"bad", "port"}, 1), ValueError);
}

TEST(ConfigKeys, DefaultsThatAreNotPlainValues) {
  struct Case {
    const char* yaml;
    std::string lang;
    double on_usd, keep_usd;
  } cases[] = {
      {"a: 1", "sr", 100, 20},
      {"lang: ''\nrisk: {profit_guard_on_usd: 0, profit_guard_keep_usd: 0.0}", "sr", 100, 20},
      {"lang: en\nrisk: {profit_guard_on_usd: 150, profit_guard_keep_usd: 35}", "en", 150, 35},
      {"lang: ~\nrisk: {profit_guard_on_usd: ~}", "sr", 100, 20},
  };
  // Zero counts as unset for both amounts: the second row stores 0 and 0.0 and still expects 100
  // and 20. An empty or null language likewise falls back to "sr".
  for (const auto& c : cases) {
    const Value cfg = parse_yaml(c.yaml);
    EXPECT_EQ(config_lang(cfg), c.lang) << c.yaml;
    EXPECT_EQ(profit_guard_on_usd(cfg), c.on_usd) << c.yaml;
    EXPECT_EQ(profit_guard_keep_usd(cfg), c.keep_usd) << c.yaml;
  }
  const Value desk = parse_yaml("strategy: trend_pullback");
  // The entry holds only a strategy, so the name comes from the desk's key in upper case and the
  // role from the strategy.
  EXPECT_EQ(desk_name("zlato", desk), "ZLATO");
  EXPECT_EQ(desk_role(desk), "trend_pullback");
  EXPECT_EQ(desk_sessions(desk), Value::parse("[[0, 24]]"));
  // Compares the dumped text, so the order of the keys, trend before bias, is part of the
  // expectation.
  EXPECT_EQ(desk_review_frames(desk).dump(), R"({"trend":"H4","bias":"D1"})");
}

TEST(ConfigKeys, DeskLimitsFallBackToRiskWhichMustExist) {
  const Value cfg = parse_yaml(
      "risk: {max_open_positions: 3, max_trades_per_day: 6, risk_per_trade_pct: 0.5,\n"
      "       no_new_trades_friday_after_utc: 18}\n"
      "desks:\n"
      "  a: {max_open: 1, risk_pct: 0.25}\n"
      "  b: {max_open: ~}\n");
  EXPECT_EQ(desk_max_open(cfg, desk_entry(cfg, "a")), 1);
  // The null in b and the desk that is not configured at all both end at the risk value 3, while a
  // keeps its own 1.
  EXPECT_EQ(desk_max_open(cfg, desk_entry(cfg, "b")), 3);
  EXPECT_EQ(desk_max_open(cfg, desk_entry(cfg, "missing")), 3);
  EXPECT_EQ(desk_risk_pct(cfg, desk_entry(cfg, "a")), 0.25);
  EXPECT_EQ(desk_max_trades_per_day(cfg, desk_entry(cfg, "a")), 6);
  EXPECT_EQ(desk_friday_stop_utc(cfg, desk_entry(cfg, "a")), 18.0);
  const Value no_risk = parse_yaml("desks: {a: {max_open: 1, max_spread_atr: 0.2}}");
  // Desk a has its own max_open of 1 and the call still throws: the risk value is required even
  // when the desk overrides it.
  EXPECT_EQ(key_error([&] { desk_max_open(no_risk, desk_entry(no_risk, "a")); }), "risk");
  EXPECT_EQ(key_error([&] { desk_max_spread_atr(cfg, desk_entry(cfg, "a")); }),
            "max_spread_atr_ratio");
}

TEST(ConfigKeys, GrokModelAndPriceChains) {
  const Value cfg = parse_yaml(
      "grok:\n"
      "  model: big\n"
      "  model_fast: fast\n"
      "  prices: {big: [3, 0.75, 15], fast: [0.2, 0.05, 0.5]}\n");
  EXPECT_EQ(grok_model_fast(cfg), "fast");
  // The decision model falls back to model_fast before model, hence "fast" and not "big". With
  // neither set, as in the bare configuration below, it ends at model.
  EXPECT_EQ(grok_model_decision(cfg), "fast");
  EXPECT_EQ(grok_news_tools(cfg), Value::parse(R"(["web_search"])"));
  EXPECT_EQ(grok_price_row(cfg, "fast"), (std::array<double, 3>{0.2, 0.05, 0.5}));
  // The table has no row for "other", so the row of "big", the model named under grok.model, is
  // expected.
  EXPECT_EQ(grok_price_row(cfg, "other"), (std::array<double, 3>{3.0, 0.75, 15.0}));
  const Value bare = parse_yaml("grok: {model: m}");
  EXPECT_EQ(grok_model_decision(bare), "m");
  EXPECT_EQ(grok_price_row(bare, "m"), (std::array<double, 3>{2.0, 0.5, 6.0}));
}

TEST(ConfigKeys, EnvironmentWinsWhenSetAndNotEmpty) {
  const Value cfg = parse_yaml("public_stats: {server: 'https://cfg', secret: 42}");
  ::unsetenv("PUBLIC_STATS_SERVER");
  ::setenv("PUBLIC_STATS_SECRET", "", 1);
  // One variable is unset and the other set to an empty text; in both cases the configuration's
  // value is used.
  EXPECT_EQ(public_stats_server(cfg), "https://cfg");
  EXPECT_EQ(public_stats_secret(cfg), "42");
  ::setenv("PUBLIC_STATS_SERVER", "https://env", 1);
  ::setenv("PUBLIC_STATS_SECRET", "s3", 1);
  EXPECT_EQ(public_stats_server(cfg), "https://env");
  EXPECT_EQ(public_stats_secret(cfg), "s3");
  // The environment answers even when the configuration is null.
  EXPECT_EQ(public_stats_server(Value()), "https://env");
  ::unsetenv("PUBLIC_STATS_SERVER");
  ::unsetenv("PUBLIC_STATS_SECRET");
  EXPECT_EQ(public_stats_server(Value()), "");
}

TEST(ConfigKeys, JournalPathIsBelowTheApplicationFolder) {
  // Stands in for the application folder, so the relative path resolves below it; the absolute
  // path in the second check stays untouched.
  testing::TempRoot root;
  EXPECT_EQ(journal_path(parse_yaml("journal_path: data/journal.db")),
            root.path() / "data/journal.db");
  EXPECT_EQ(journal_path(parse_yaml("journal_path: /var/j.db")), "/var/j.db");
}

// The shipped config.yaml loads and answers the start-up's readers.
TEST(ConfigKeys, RepositoryConfigAnswersTheStartUpReaders) {
  const Value cfg = load_config(std::filesystem::path(BRONTIX_SOURCE_DIR) / "config.yaml");
  EXPECT_NO_THROW(require_int(cfg, {"magic"}));
  EXPECT_FALSE(config_symbols(cfg).empty());
  EXPECT_EQ(require_str(cfg, {"journal_path"}), "data/journal.db");
  EXPECT_EQ(config_lang(cfg), "sr");
  EXPECT_EQ(dashboard_port(cfg), 8787);
  EXPECT_TRUE(mt5_enabled(cfg));
  EXPECT_EQ(get_str(cfg, {"mt5", "backend"}, ""), "sim");
  EXPECT_TRUE(grok_enabled(cfg));
  EXPECT_TRUE(get_bool(cfg, {"telegram", "enabled"}, false));
  // The fallback "x" tells an empty token from a missing one: a missing entry would return "x".
  EXPECT_EQ(get_str(cfg, {"telegram", "token"}, "x"), "");
  EXPECT_EQ(get_str(cfg, {"telegram", "api_base"}, ""), "https://api.telegram.org");
  for (const auto& [key, desk] : section(cfg, {"desks"}).items()) {
    EXPECT_NO_THROW(desk_max_open(cfg, desk)) << key;
    EXPECT_NO_THROW(desk_risk_pct(cfg, desk)) << key;
    EXPECT_NO_THROW(require_str(desk, {"strategy"})) << key;
  }
}

}  // namespace
}  // namespace brontix
