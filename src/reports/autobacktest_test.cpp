// The monthly backtest: verdicts and warnings on a fake backtester, and a run on history
// exported from the simulated terminal.
#include <spdlog/sinks/ostream_sink.h>

#include <filesystem>
#include <map>
#include <sstream>

#include "broker/sim/sim_terminal.h"
#include "config/notify.h"
#include "core/errors.h"
#include "core/json.h"
#include "reports/reports.h"
#include "reports/test_support.h"
#include "testing/fake_http.h"

namespace brontix {
namespace {

// Replaces the backtester with tables: `counts`, `pf` and `days` decide what each replay returns.
// The fake functions read them when called, so a test fills them before it runs `auto_backtest`.
class AutoBacktestTest : public ReportsTest {
 protected:
  AutoBacktestTest()
      : live(py::loads(R"({"telegram": {"token": "T0K", "chat_id": "1", "api_base": ")" +
                       telegram.base_url() + R"("}})")) {
    telegram.reply("POST", "/botT0K/sendMessage", 200, R"({"ok":true})");
    // Sends the notices to the local fake server, where `notice` reads them back.
    notify::configure(live);
    ops.export_history = [this](const std::vector<std::string>& symbols, int days) {
      // Noted before the possible throw, so a stopped export is recorded as well.
      exported.push_back(symbols);
      EXPECT_EQ(days, 400);
      if (export_stops) throw StopRequest("nema MT5 paketa");
    };
    ops.load_specs = [] { return Value::object(); };
    ops.rules_from_desk = [](const Value&, const Value&, double volume) {
      EXPECT_EQ(volume, 0.01);
      return Rules{};
    };
    // A table of `count` trades per (symbol, strategy) on a history of `days` per symbol (364
    // unless given); NOHIST has no history file.
    ops.run_symbol = [this](const std::string& symbol, const std::string& strategy, const Value&,
                            const Rules&, const Value&, const std::string& since, M1Cache*) {
      // The date is fixed, so a test that replays anything through this fake must first set the
      // clock to 2026-12-14.
      EXPECT_EQ(since, "2025-12-14");
      if (symbol == "NOHIST") throw StopRequest("Nema istorije za NOHIST");
      SymbolReplay r;
      // Only the number of rows matters, and they stay default-made. `at` throws for a pair the
      // test did not list, so a forgotten entry fails the test instead of passing as zero trades.
      r.trades.rows.resize(counts.at(symbol + "/" + strategy));
      r.span = std::chrono::days(days.contains(symbol) ? days.at(symbol) : 364);
      return r;
    };
    // The profit factor depends on the number of trades alone in these cases.
    ops.stats = [this](const TradeTable& t) {
      // Called for each symbol and again for the merged table of a desk, so `pf` needs an entry
      // for the sum of the counts too.
      return Value{{"trades", t.size()},
                   {"pf", pf.at(t.size())},
                   {"pnl", 1.5},
                   {"max_dd", 3.0},
                   {"win_pct", 50.0}};
    };
  }

  // The text of the latest message, or an empty string when nothing was sent.
  std::string notice() const {
    const auto reqs = telegram.requests();
    return reqs.empty() ? "" : py::loads(reqs.back().body)["text"].get<std::string>();
  }

  // Declared before `live` because members are initialised in order of declaration, and `live` is
  // built from this server's address.
  testing::FakeHttpServer telegram;
  LiveConfig live;
  BacktestOps ops;
  std::vector<std::vector<std::string>> exported;
  // Makes the fake export throw the stop request that the run has to turn into nullopt.
  bool export_stops = false;
  std::map<std::string, std::size_t> counts;
  // Profit factor by number of trades.
  std::map<std::size_t, double> pf;
  std::map<std::string, int> days;
};

TEST_F(AutoBacktestTest, VerdictsWarningsAndRecord) {
  at("2026-12-14 08:00:00");
  counts = {{"XAUUSD/trend", 12},
            {"EURUSD/trend", 28},
            {"XAUUSD/slab", 10},
            {"GBPUSD/gubi", 11},
            {"EURUSD/malo", 9}};
  // The counts sit on the limits: 10 trades are the fewest that get a grade, 0.95 is the lowest
  // "SLABO", 0.94 already "GUBI", and 9 trades stay ungraded despite 0.5. The entry for 40 is the
  // Trend desk's 12 + 28 trades taken together.
  pf = {{12, 0.8}, {28, 1.6}, {40, 1.5}, {10, 0.95}, {11, 0.94}, {9, 0.5}};
  // Desk s has no name and g an empty one, so both are called by their keys; g is also enabled by
  // a number instead of true. The only symbol of p has no history.
  const Value cfg = py::loads(R"({"risk": {}, "desks": {
      "t": {"enabled": true, "name": "Trend", "strategy": "trend", "symbols": ["XAUUSD", "EURUSD"]},
      "s": {"enabled": true, "strategy": "slab", "symbols": ["XAUUSD"]},
      "off": {"enabled": false, "strategy": "x", "symbols": ["USDJPY"]},
      "g": {"enabled": 1, "name": "", "strategy": "gubi", "symbols": ["GBPUSD"]},
      "m": {"enabled": true, "name": "malo", "strategy": "malo", "symbols": ["EURUSD"]},
      "p": {"enabled": true, "name": "prazan", "strategy": "x", "symbols": ["NOHIST"]}}})");
  const auto record = auto_backtest(*journal, cfg, *mt, ops, clock);
  ASSERT_TRUE(record);
  // One export for all desks: the shared symbols appear once, and USDJPY is absent because its
  // desk is disabled.
  EXPECT_EQ(exported,
            (std::vector<std::vector<std::string>>{{"XAUUSD", "EURUSD", "GBPUSD", "NOHIST"}}));
  // Comparing the serialised text also fixes the order of the keys.
  EXPECT_EQ(py::dumps((*record)["desks"]["t"]),
            R"({"name": "Trend", "trades": 40, "pf": 1.5, "pnl": 1.5, "max_dd": 3.0, )"
            R"("win_pct": 50.0, "verdict": "OK", "symbols": {"XAUUSD": {"trades": 12, "pf": 0.8, )"
            R"("pnl": 1.5, "win_pct": 50.0}, "EURUSD": {"trades": 28, "pf": 1.6, "pnl": 1.5, )"
            R"("win_pct": 50.0}}})");
  // A symbol without history gets no entry of its own, and the desk still gets a complete record
  // with nulls.
  EXPECT_EQ(py::dumps((*record)["desks"]["p"]),
            R"({"name": "prazan", "trades": 0, "pf": null, "pnl": 0, "max_dd": null, )"
            R"("win_pct": null, "verdict": "nema podataka", "symbols": {}})");
  EXPECT_EQ((*record)["ts"], "2026-12-14T08:00:00+00:00");
  EXPECT_EQ((*record)["since"], "2025-12-14");
  EXPECT_EQ(journal->get("autobacktest"), *record);
  const std::string summary =
      "Mesečna provera strategije (bektest 12 meseci kod tvog brokera): Trend faktor 1.5 (40 "
      "trejdova, OK); s faktor 0.95 (10 trejdova, SLABO); g faktor 0.94 (11 trejdova, GUBI); "
      "malo faktor 0.5 (9 trejdova, nema podataka); prazan faktor None (0 trejdova, nema "
      "podataka)";
  // Trend is rated OK yet warned about XAUUSD, whose 12 trades have a factor of 0.8. GBPUSD at
  // 0.94 stays above the 0.9 limit for single symbols, and the two desks without enough data raise
  // no warning.
  EXPECT_EQ(notice(),
            "🧪 " + summary +
                "\n⚠️ Trend: gube XAUUSD – razmisli da ih isključiš u podešavanjima"
                "\n⚠️ s: faktor 0.95 na poslednjih 12 meseci (SLABO)"
                "\n⚠️ g: faktor 0.94 na poslednjih 12 meseci (GUBI)");
  auto ev = journal->_one("SELECT agent, kind, text FROM events ORDER BY id DESC");
  // The event holds the summary without its emoji and without the warnings.
  EXPECT_EQ(py::str((*ev)["text"]), summary);
}

// One pair of history lengths and the wording it must lead to in the heading and in the warning of
// each desk.
struct SpanCase {
  const char* name;
  int gold_days;  // the history replayed for each symbol
  int euro_days;
  const char* head;  // the span the notice opens with
  bool unreliable;   // the notice says the span is short of a year
  const char* gold;  // the span of the warning of a desk trading gold only
  const char* euro;  // the same for euro
};
// GoogleTest finds this overload by the argument's namespace and shows the case by name; without
// it a failure would print the raw bytes of the struct.
void PrintTo(const SpanCase& c, std::ostream* os) { *os << c.name; }

constexpr const char* kShort = " – kraće od godinu dana, ocena je nepouzdana";

class ReplayedSpans : public AutoBacktestTest, public ::testing::WithParamInterface<SpanCase> {};

// The notice names the span replayed, the shortest history behind each figure: in days below
// three months, else in whole months; and below nine of them it says the rating is unreliable.
TEST_P(ReplayedSpans, AreNamedAsReplayed) {
  const SpanCase c = GetParam();
  at("2026-12-14 08:00:00");
  counts = {{"XAUUSD/gubi", 11}, {"EURUSD/gubi", 12}};
  // A factor of 1.0 is rated "SLABO", so both desks produce a warning, and each warning names a
  // span.
  pf = {{11, 1.0}, {12, 1.0}};
  days = {{"XAUUSD", c.gold_days}, {"EURUSD", c.euro_days}};
  const Value cfg = py::loads(R"({"risk": {}, "desks": {
      "z": {"enabled": true, "name": "Zlato", "strategy": "gubi", "symbols": ["XAUUSD"]},
      "e": {"enabled": true, "name": "Evro", "strategy": "gubi", "symbols": ["EURUSD"]}}})");
  const auto record = auto_backtest(*journal, cfg, *mt, ops, clock);
  ASSERT_TRUE(record);
  EXPECT_EQ((*record)["since"], "2025-12-14");
  // The heading takes the shorter of the two histories, while each warning keeps to the history of
  // its own desk.
  EXPECT_EQ(notice(), std::string("🧪 Mesečna provera strategije (bektest ") + c.head +
                          " kod tvog brokera" + (c.unreliable ? kShort : "") +
                          "): Zlato faktor 1.0 (11 trejdova, SLABO); Evro faktor 1.0 (12 trejdova, "
                          "SLABO)\n⚠️ Zlato: faktor 1.0 na " +
                          c.gold +
                          " (SLABO)\n⚠️ Evro: faktor "
                          "1.0 na " +
                          c.euro + " (SLABO)");
}

// The cases surround the points where the wording changes. An average month has about 30.44 days,
// so 91 days are just below three months and 92 just above; 258 days are 8.48 months and round to
// 8, 260 are 8.54 and round to 9. The cases of 2, 3 and 21 check the endings that Serbian numerals
// require.
INSTANTIATE_TEST_SUITE_P(
    AutoBacktest, ReplayedSpans,
    ::testing::Values(
        SpanCase{"AYear", 365, 361, "12 meseci", false, "poslednjih 12 meseci",
                 "poslednjih 12 meseci"},
        SpanCase{"EightyDays", 80, 80, "80 dana", true, "poslednjih 80 dana", "poslednjih 80 dana"},
        SpanCase{"TheShortestHistoryIsNamed", 364, 21, "21 dan", true, "poslednjih 12 meseci",
                 "poslednji 21 dan"},
        SpanCase{"MonthsFromThreeMonthsOn", 91, 92, "91 dan", true, "poslednji 91 dan",
                 "poslednja 3 meseca"},
        SpanCase{"NineMonthsAreEnough", 260, 300, "9 meseci", false, "poslednjih 9 meseci",
                 "poslednjih 10 meseci"},
        SpanCase{"EightMonthsAreNot", 258, 300, "8 meseci", true, "poslednjih 8 meseci",
                 "poslednjih 10 meseci"},
        SpanCase{"TwoDays", 2, 12, "2 dana", true, "poslednja 2 dana", "poslednjih 12 dana"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AutoBacktestTest, NoDeskAndStoppedExport) {
  // No desk means no replay, so the test needs neither a set clock nor any tables.
  const auto record = auto_backtest(*journal, Value::object(), *mt, ops, clock);
  ASSERT_TRUE(record);
  // The export is still called once, with an empty list of symbols.
  EXPECT_EQ(exported, (std::vector<std::vector<std::string>>{{}}));
  // Without any replay the shortest span is zero, which is told in days and marked as unreliable.
  EXPECT_EQ(
      notice(),
      "🧪 Mesečna provera strategije (bektest 0 dana kod tvog brokera – kraće od godinu "
      "dana, "
      "ocena je nepouzdana): \n✅ Ivica i dalje postoji.");
  export_stops = true;
  std::ostringstream log_text;
  report_log().sinks().push_back(std::make_shared<spdlog::sinks::ostream_sink_mt>(log_text));
  EXPECT_EQ(auto_backtest(*journal, Value::object(), *mt, ops, clock), std::nullopt);
  // Here all operations are empty, so the run ends before the export, with a different log line.
  EXPECT_EQ(auto_backtest(*journal, Value::object(), *mt, BacktestOps{}, clock), std::nullopt);
  // The sink writes to `log_text`, a local variable, so it has to leave the logger before the test
  // returns.
  report_log().sinks().pop_back();
  EXPECT_NE(log_text.str().find("auto bektest: nema MT5 paketa"), std::string::npos);
  EXPECT_NE(log_text.str().find("auto bektest nije moguć: "), std::string::npos);
  // Neither failed run replaced the first record or sent a second message.
  EXPECT_EQ(journal->get("autobacktest"), *record);
  EXPECT_EQ(telegram.request_count(), 1u);
}

TEST_F(AutoBacktestTest, ADeskWithoutSymbolsOrRiskFails) {
  const Value no_symbols = py::loads(R"({"risk": {}, "desks": {"a": {"enabled": true}}})");
  // An enabled desk must list its symbols; the lack is noticed while the desks are collected,
  // before the export.
  EXPECT_THROW(auto_backtest(*journal, no_symbols, *mt, ops, clock), KeyError);
  // The empty list satisfies the check for symbols, so the run gets as far as the rules, which
  // need the `risk` section.
  const Value no_risk = py::loads(R"({"desks": {"a": {"enabled": true, "symbols": []}}})");
  EXPECT_THROW(auto_backtest(*journal, no_risk, *mt, ops, clock), KeyError);
  // Both exceptions come before the record is stored, so the key still reads as null.
  EXPECT_EQ(journal->get("autobacktest"), Value());
}

// The real backtester on two days of one-minute history exported from the simulated terminal. The
// history starts at midnight two days back, so its span depends on the hour: the terminal works at
// Wednesday 10:00, a span of 2 days and 10 hours.
TEST_F(AutoBacktestTest, RunsOnHistoryExportedFromTheSimulatedTerminal) {
  at("2026-12-16 10:00:00");
  SimConfig sc;
  sc.history_days = 2;
  sc.always_open = true;
  // The terminal shares the test's clock, so its history ends at the hour set above.
  auto sim = std::make_shared<SimTerminal>(sc, clock);
  use_backend(sim);
  const Value cfg = py::loads(R"({"risk": {"daily_loss_limit_pct": 3.0}, "desks": {
      "zlato": {"enabled": true, "name": "ZLATO", "strategy": "pullback",
                "symbols": ["XAUUSD", "NEMA"]}}})");
  // Takes the real operations instead of the fixture's fakes, so export, files, replay and
  // statistics all run.
  const auto record = auto_backtest(*journal, cfg, *mt, default_backtest_ops(), clock);
  ASSERT_TRUE(record);
  // The 58 hours hold up to 3480 one-minute bars; the size check tells a filled file from one with
  // little more than a header.
  EXPECT_GT(std::filesystem::file_size(root / "data/history/XAUUSD_M1.csv"), 50000u);
  EXPECT_TRUE(std::filesystem::exists(root / "data/history/specs.json"));
  const Value& desk = (*record)["desks"]["zlato"];
  EXPECT_EQ(desk["verdict"], "nema podataka");  // two days hold fewer than ten trades
  // Even with too few trades for a verdict, a replayed symbol keeps its entry.
  EXPECT_TRUE(desk["symbols"].contains("XAUUSD"));
  EXPECT_FALSE(desk["symbols"].contains("NEMA"));  // the broker lacks it: no history, no result
  EXPECT_NE(notice().find("ZLATO faktor "), std::string::npos);
  // The notice names the span the history held, not the year asked for.
  EXPECT_NE(notice().find("(bektest 2 dana kod tvog brokera – kraće od godinu dana, ocena je "
                          "nepouzdana): "),
            std::string::npos)
      << notice();
}

}  // namespace
}  // namespace brontix
