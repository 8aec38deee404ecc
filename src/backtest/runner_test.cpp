// Specs, history lookup, parameters, desk rules and the run of one symbol.
#include "backtest/runner.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "backtest/test_support.h"
#include "core/errors.h"
#include "testing/temp_dir.h"

namespace brontix {
namespace {

using testing::TempRoot;

// Spaces around a piece are dropped, so " sl_atr=2.5 " still gives the key sl_atr and a real,
// while 24 stays an integer and M15 falls through to text.
TEST(ParseParams, TypesAndPieces) {
  const Value a = parse_params("n=24, sl_atr=2.5 ,ema_filter=false,tf=M15");
  EXPECT_EQ(py::str(a), "{'n': 24, 'sl_atr': 2.5, 'ema_filter': False, 'tf': 'M15'}");
  EXPECT_TRUE(a["n"].is_number_integer());
  // Only a lowercase "e" marks a real, so 1e3 becomes 1000.0 and 1E3 stays text. TRUE is matched
  // without regard to case, an empty value is empty text, and the last piece, having no "=", is
  // dropped.
  const Value b = parse_params("a=1e3,b=1E3,c=TRUE,d=,e");
  EXPECT_EQ(py::str(b), "{'a': 1000.0, 'b': '1E3', 'c': True, 'd': ''}");
  // The split is at the first "=", so the value may contain more of them. A repeated name keeps
  // the last value, here -7.
  EXPECT_EQ(py::str(parse_params("x=a=b,x=-7")), "{'x': -7}");
  EXPECT_EQ(parse_params("x=a=b")["x"], "a=b");
  EXPECT_EQ(parse_params(std::nullopt), Value::object());
  EXPECT_EQ(parse_params(""), Value::object());
  // The "." in true.x sends it down the path for reals; it does not parse as one and ends as text,
  // not as true.
  EXPECT_EQ(py::str(parse_params("t=true.x,f=.5")), "{'t': 'true.x', 'f': 0.5}");
}

TEST(LoadSpecs, DefaultsAndFileEntriesReplacingWhole) {
  TempRoot root;
  const Value d = load_specs();
  EXPECT_EQ(d.size(), 4u);
  EXPECT_EQ(d["USDJPY"]["currency_profit"], "JPY");
  EXPECT_EQ(d["EURUSD"]["point"], 0.00001);
  // XAUUSD is replaced and BTCUSD is new, so four entries become five. The replaced entry is not
  // merged: it keeps only the two keys from the file and loses the built-in ones, such as its
  // point.
  root.write(
      "data/history/specs.json",
      R"({"XAUUSD": {"contract": 10.0, "digits": 3}, "BTCUSD": {"contract": 1, "digits": 1}})");
  const Value s = load_specs();
  EXPECT_EQ(s.size(), 5u);
  EXPECT_EQ(s["XAUUSD"], Value({{"contract", 10.0}, {"digits", 3}}));
  EXPECT_EQ(s["GBPUSD"], d["GBPUSD"]);
  // A file that is present but broken is an error; the built-in table stands in only for a missing
  // file.
  root.write("data/history/specs.json", "{nope");
  EXPECT_THROW(load_specs(), ValueError);
}

TEST(RulesFromDesk, FallBacksAndDeskValues) {
  // With both sections empty the fallbacks apply, and they are not the initialisers of Rules: the
  // spread limit is 0.15 instead of 0.3 and the holding limit 1440 minutes instead of 45.
  Rules r = rules_from_desk(Value::object(), Value::object(), 0.02);
  EXPECT_EQ(r.sessions, (std::vector<std::pair<double, double>>{{0, 24}}));
  EXPECT_EQ(r.friday_stop_utc, 18);
  EXPECT_EQ(r.max_spread_atr, 0.15);
  EXPECT_EQ(r.max_hold_min, 1440);
  EXPECT_TRUE(r.trail.is_null());
  EXPECT_EQ(r.max_trades_per_day, 100);
  EXPECT_EQ(r.volume, 0.02);
  EXPECT_EQ(r.sizing, "fixed");
  EXPECT_FALSE(r.guard);
  // An empty session list counts as not given and becomes the whole day; taken literally it would
  // let no hour trade. The two limits now come from the risk section, where their keys have other
  // names than in the desk's settings.
  const Value risk = {{"no_new_trades_friday_after_utc", 16}, {"max_spread_atr_ratio", 0.2}};
  r = rules_from_desk(Value{{"sessions", Value::array()}, {"trail", Value::object()}}, risk, 0.01);
  EXPECT_EQ(r.sessions.size(), 1u);
  EXPECT_TRUE(r.trail.is_null());
  EXPECT_EQ(r.friday_stop_utc, 16);
  EXPECT_EQ(r.max_spread_atr, 0.2);
  // Where both sections set a limit the desk wins: 15 over the risk section's 16, and 0.5 over
  // 0.2. The holding limit is a whole number of minutes, so 90.9 becomes 90.
  const Value desk = {{"sessions", {{7, 11.5}, {13, 17}}},
                      {"friday_stop_utc", 15},
                      {"max_spread_atr", 0.5},
                      {"max_hold_min", 90.9},
                      {"trail", {{"trail_gap_r", 0.3}}},
                      {"max_trades_per_day", 3}};
  r = rules_from_desk(desk, risk, 0.01);
  EXPECT_EQ(r.sessions, (std::vector<std::pair<double, double>>{{7, 11.5}, {13, 17}}));
  EXPECT_EQ(r.friday_stop_utc, 15);
  EXPECT_EQ(r.max_spread_atr, 0.5);
  EXPECT_EQ(r.max_hold_min, 90);
  EXPECT_EQ(r.trail["trail_gap_r"], 0.3);
  EXPECT_EQ(r.max_trades_per_day, 3);
  EXPECT_THROW(rules_from_desk(Value{{"max_hold_min", "dugo"}}, risk, 0.01), ValueError);
}

TEST(LoadM1, LoaderChosenByHeaderAndMissingFile) {
  TempRoot root;
  // The header has both open_bid and spread; open_bid decides, so the ask is the file's own 2 and
  // is not computed from the spread column.
  root.write("both.csv",
             "timestamp,open_bid,high_bid,low_bid,close_bid,open_ask,high_ask,low_ask,close_ask,"
             "spread\n2024-03-04 10:00:00,1,1,1,1,2,2,2,2,0\n");
  const Value xau = DEFAULT_SPECS()["XAUUSD"];
  EXPECT_EQ(load_m1("XAUUSD", (root / "both.csv").string(), xau).ac[0], 2.0);
  root.write("mid.csv", "datetime,open,high,low,close\n2024-03-04 10:00:00,10,10,10,10\n");
  const M1Table mid = load_m1("XAUUSD", (root / "mid.csv").string(), xau);
  // 20 points of 0.01 put the ask 0.2 above the bid.
  EXPECT_NEAR(mid.ac[0] - mid.bc[0], 0.2, 1e-12);
  root.write("data/history/XAUUSD_M1.csv",
             "time,open,high,low,close,tick_volume,spread\n2024-03-04 10:00:00,10,10,10,10,1,25\n");
  // The file's spread is in points: 25 x 0.01 gives an ask of 10.25 over a bid of 10.
  EXPECT_NEAR(load_m1("XAUUSD", std::nullopt, xau).ao[0], 10.25, 1e-12);
  try {
    // An empty csv path counts as not given, so the lookup goes to the symbol's default file,
    // which was never written. The try block is there to compare the whole message, including the
    // path searched.
    load_m1("GBPUSD", "", xau);
    FAIL();
  } catch (const StopRequest& e) {
    EXPECT_EQ(std::string(e.what()),
              "Nema istorije za GBPUSD: " + (root / "data/history/GBPUSD_M1.csv").string() +
                  ". Izvezi je programom history_export (build/app/history_export) ili daj --csv.");
  }
  // The symbol becomes part of a path under data/history, so a name with a separator in it is
  // refused.
  EXPECT_THROW(load_m1("../XAUUSD", std::nullopt, xau), ValueError);
  EXPECT_THROW(load_m1("a/b", std::nullopt, xau), ValueError);
  M1Cache cache;
  // The results are compared as pointers, so a second parse with equal contents would still fail
  // the check.
  const auto one = load_m1("XAUUSD", std::nullopt, xau, &cache);
  EXPECT_EQ(one, load_m1("XAUUSD", std::nullopt, xau, &cache));  // parsed once
  // Another point prices the rows already read: the same table as a load of its own.
  const Value eur = DEFAULT_SPECS()["EURUSD"];
  // With EURUSD's point of 0.00001 the same 25 points give an ask of 10.00025, against 10.25 for
  // XAUUSD, while the bid stays 10.
  const auto other = load_m1("EURUSD", (root / "data/history/XAUUSD_M1.csv").string(), eur, &cache);
  const M1Table alone = load_m1("EURUSD", (root / "data/history/XAUUSD_M1.csv").string(), eur);
  EXPECT_EQ(other->view().ao[0], alone.ao[0]);
  EXPECT_EQ(other->view().bo[0], 10.0);
  EXPECT_NE(other->view().ao[0], one->view().ao[0]);
  // The two points' tables share the rows' time and bid columns.
  EXPECT_EQ(other->view().time.data(), one->view().time.data());
  EXPECT_EQ(other->view().bc.data(), one->view().bc.data());
}

// Gives each test its own folder with a copy of the XAUUSD history, reachable both by symbol
// lookup and through the explicit path in csv. Passing csv under another symbol runs that symbol
// on the same bars.
class RunSymbol : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(root.path() / "data/history");
    std::filesystem::copy_file(bttest::data_dir() + "XAUUSD_M1.csv",
                               root.path() / "data/history/XAUUSD_M1.csv");
    csv = (root.path() / "data/history/XAUUSD_M1.csv").string();
  }
  Rules rules() const {
    Rules r;
    // Three days instead of the default 45 minutes, so that trades have time to reach their stop
    // or target.
    r.max_hold_min = 4320;
    return r;
  }
  TempRoot root;
  std::string csv;
  const Value params = {{"max_range_atr", 60}};
};

TEST_F(RunSymbol, WindowAndUnknownSymbolTakesEurusdSpec) {
  const SymbolRun all = run_symbol("XAUUSD", "session_breakout", params, rules(), load_specs(),
                                   std::nullopt, std::nullopt, std::nullopt);
  ASSERT_EQ(all.trades.size(), 5u);
  EXPECT_EQ(all.conversion, MoneyConversion::none);
  EXPECT_TRUE(all.trades.extra.empty());
  const SymbolRun late = run_symbol("XAUUSD", "session_breakout", params, rules(), load_specs(),
                                    std::nullopt, "2024-03-07", "2024-03-12 00:00:00");
  // The exit is bounded as well as the entry because the window cuts the bars themselves: a trade
  // still open at the end closes on the last bar inside it.
  for (const Trade& t : late.trades.rows) {
    EXPECT_GE(t.entry_time, bttest::at("2024-03-07 00:00:00"));
    EXPECT_LT(t.exit_time, bttest::at("2024-03-12 00:00:00"));
  }
  EXPECT_THROW(run_symbol("XAUUSD", "session_breakout", params, rules(), load_specs(), std::nullopt,
                          "March", std::nullopt),
               ValueError);
  EXPECT_THROW(run_symbol("XAUUSD", "nope", params, rules(), load_specs(), std::nullopt,
                          std::nullopt, std::nullopt),
               KeyError);
  // AUDUSD is in neither table: EURUSD's contract of 100000.
  const SymbolRun aud = run_symbol("AUDUSD", "session_breakout", params, rules(), load_specs(), csv,
                                   std::nullopt, std::nullopt);
  ASSERT_FALSE(aud.trades.empty());
  EXPECT_EQ(aud.trades.rows[0].symbol, "AUDUSD");
  // Risk is stop distance x contract x lots. The stop distance and the lots are the same in both
  // runs, so the ratio is that of the contracts: 100000 / 100 = 1000.
  EXPECT_DOUBLE_EQ(aud.trades.rows[0].risk_usd / all.trades.rows[0].risk_usd, 1000.0);
}

// Runs that share a file share its tables: the frames of two runs (and of two points of the same
// file) hold the very same table objects, uncopied, and the trades equal those of a run of its own.
TEST_F(RunSymbol, CachedRunsShareTablesAndTradeAlike) {
  M1Cache cache;
  FramesCache frames;
  const Value specs = load_specs();
  const SymbolBars xau =
      symbol_bars("XAUUSD", specs, std::nullopt, std::nullopt, std::nullopt, &cache);
  // EURUSD is pointed at the XAUUSD file, so the two sets of bars differ only in the point that
  // prices the ask.
  const SymbolBars eur = symbol_bars("EURUSD", specs, csv, std::nullopt, std::nullopt, &cache);
  const std::string_view needs[] = {"M1", "M5"};
  const Frames a = frames.get(xau, needs), b = frames.get(xau, needs), c = frames.get(eur, needs);
  EXPECT_EQ(&a.at("M5").get(), &b.at("M5").get());
  EXPECT_EQ(&a.at("M1").get(),
            &c.at("M1").get());  // the bid columns are the file's, not the point's
  EXPECT_EQ(a.at("M1")->close.size(), xau.view.size());
  for (const char* strat : {"session_breakout", "momentum"}) {
    const SymbolRun shared = run_on_bars("XAUUSD", strat, params, rules(), xau, &frames);
    const SymbolRun own = run_symbol("XAUUSD", strat, params, rules(), specs, std::nullopt,
                                     std::nullopt, std::nullopt);
    ASSERT_EQ(shared.trades.size(), own.trades.size()) << strat;
    for (std::size_t i = 0; i < own.trades.size(); ++i) {
      // Exact equality is meant, without a tolerance: shared and freshly built tables must feed
      // the same numbers into the same arithmetic.
      EXPECT_EQ(shared.trades.rows[i].entry_time, own.trades.rows[i].entry_time) << strat;
      EXPECT_EQ(shared.trades.rows[i].pnl, own.trades.rows[i].pnl) << strat;
    }
  }
}

TEST_F(RunSymbol, YenProfitConvertedByExitPriceOrTickValue) {
  const SymbolRun raw = run_symbol("XAUUSD", "session_breakout", params, rules(), load_specs(), csv,
                                   std::nullopt, std::nullopt);
  Value specs = load_specs();
  specs["USDJPY"]["contract"] = 100.0;  // the same bars and money as XAUUSD before conversion
  // The same point as XAUUSD gives the same ask columns, so trade i here pairs with trade i of the
  // unconverted run.
  specs["USDJPY"]["point"] = 0.01;
  const SymbolRun jpy = run_symbol("USDJPY", "session_breakout", params, rules(), specs, csv,
                                   std::nullopt, std::nullopt);
  EXPECT_EQ(jpy.conversion, MoneyConversion::exit_price);
  EXPECT_EQ(jpy.trades.extra, std::vector<std::string>{"pnl_mult"});
  ASSERT_FALSE(jpy.trades.empty());
  for (std::size_t i = 0; i < jpy.trades.size(); ++i) {
    const Trade &t = jpy.trades.rows[i], &x = raw.trades.rows[i];
    // Profit and risk are scaled by the same factor, so their ratio r must come out unchanged.
    EXPECT_DOUBLE_EQ(t.pnl_mult, 1 / t.exit);
    EXPECT_DOUBLE_EQ(t.pnl, x.pnl * (1 / t.exit));
    EXPECT_DOUBLE_EQ(t.risk_usd, x.risk_usd * (1 / t.exit));
    EXPECT_DOUBLE_EQ(t.r, x.r);
  }
  // Once the spec has a tick value and size they take precedence over the exit price. 0.65 / 0.001
  // is 650 of account money per 1.0 of price per lot; divided by the contract of 100, the
  // multiplier is 6.5 for any exit price.
  specs["USDJPY"]["tick_value"] = 0.65;
  specs["USDJPY"]["tick_size"] = 0.001;
  const SymbolRun tick = run_symbol("USDJPY", "session_breakout", params, rules(), specs, csv,
                                    std::nullopt, std::nullopt);
  EXPECT_EQ(tick.conversion, MoneyConversion::tick_value);
  EXPECT_DOUBLE_EQ(tick.trades.rows[0].pnl_mult, 0.65 / 0.001 / 100.0);
  EXPECT_DOUBLE_EQ(tick.trades.rows[0].pnl, raw.trades.rows[0].pnl * (0.65 / 0.001 / 100.0));
  // No trade: no pnl_mult column.
  const SymbolRun none = run_symbol("USDJPY", "session_breakout", params, rules(), specs, csv,
                                    "2030-01-01", std::nullopt);
  EXPECT_TRUE(none.trades.empty());
  EXPECT_TRUE(none.trades.extra.empty());
}

}  // namespace
}  // namespace brontix
