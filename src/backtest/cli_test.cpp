// The backtest command line end to end in a temporary application folder, and the history
// export on the simulated terminal replayed through the backtest.
#include "backtest/cli.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "backtest/history_export.h"
#include "backtest/runner.h"
#include "backtest/test_support.h"
#include "broker/sim/backend.h"
#include "broker/sim/sim_test_support.h"
#include "broker/terminal_api.h"
#include "core/config_load.h"
#include "core/errors.h"
#include "testing/temp_dir.h"

namespace brontix {
namespace {

namespace fs = std::filesystem;
using testing::TempRoot;

// Three desks for three outcomes: zlato has two symbols and so a combined report, mirno is
// disabled, and prazno trades in a window from 23 to 23.5 that yields no trades. `desks` has to
// stay the last section, because tests append further desks to the end of this text.
const char* kConfig = R"(symbols: [XAUUSD]
risk:
  daily_loss_limit_pct: 3.0
  max_spread_atr_ratio: 0.3
desks:
  zlato:
    enabled: true
    name: ZLATO
    strategy: session_breakout
    params: {max_range_atr: 60}
    symbols: [XAUUSD, EURUSD]
    max_hold_min: 4320
  mirno:
    enabled: false
    strategy: session_breakout
    symbols: [XAUUSD]
  prazno:
    enabled: true
    strategy: session_breakout
    params: {trade_start: 23, trade_end: 23.5}
    symbols: [XAUUSD]
)";

// What one command run leaves behind: its exit status and both output streams.
struct Ran {
  int rc;
  std::string out, err;
};

// Calls the command in this process, so the tests can compare its complete output without starting
// a program.
Ran backtest(std::vector<std::string> args) {
  std::ostringstream out, err;
  const int rc = backtest_main(args, out, err);
  return {rc, out.str(), err.str()};
}

class BacktestCommand : public ::testing::Test {
 protected:
  // EURUSD gets a copy of the gold bars, which is enough for a second symbol with history; its
  // prices mean nothing. Other symbols have no file, and the failure tests use GBPUSD for that.
  void SetUp() override {
    root.write("config.yaml", kConfig);
    fs::create_directories(root.path() / "data/history");
    for (const char* s : {"XAUUSD", "EURUSD"})
      fs::copy_file(bttest::data_dir() + "XAUUSD_M1.csv",
                    root.path() / "data/history" / (std::string(s) + "_M1.csv"));
  }
  TempRoot root;
};

// Compares the whole output with a stored report, so a changed space or rounding fails here. An
// intended change to the report's text needs report_plain.txt updated as well.
TEST_F(BacktestCommand, StrategyReportAsPythonPrintsIt) {
  const Ran r = backtest(
      {"--strategy", "session_breakout", "--symbol", "XAUUSD", "--params", "max_range_atr=60"});
  EXPECT_EQ(r.rc, 0) << r.err;
  EXPECT_EQ(r.out, bttest::slurp(bttest::data_dir() + "report_plain.txt"));
}

// --desk mirno is passed along with --all to show that --all wins: the disabled desk must not
// appear anywhere in the output.
TEST_F(BacktestCommand, AllDesksInOrderWithJointAccountAndSavedTrades) {
  const Ran r = backtest({"--all", "--desk", "mirno", "--save", "--hours"});
  ASSERT_EQ(r.rc, 0) << r.err;
  const std::size_t a = r.out.find("=== ZLATO / XAUUSD / session_breakout {'max_range_atr': 60}");
  const std::size_t b = r.out.find("=== ZLATO / EURUSD / ");
  const std::size_t c = r.out.find("=== ZLATO / SVI SIMBOLI");
  const std::size_t d = r.out.find(
      "=== prazno / XAUUSD / session_breakout {'trade_start': 23, "
      "'trade_end': 23.5}\n  nema trejdova u ovom periodu\n");
  const std::size_t e =
      r.out.find("=== ZAJEDNIČKI NALOG (sa dnevnim stopom i pauzom posle niza gubitaka)");
  ASSERT_NE(a, std::string::npos) << r.out;
  // npos is the largest size_t, so the rising chain together with e != npos proves that the five
  // headings were found, as well as their order.
  EXPECT_TRUE(a < b && b < c && c < d && d < e && e != std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("mirno"), std::string::npos);
  EXPECT_NE(r.out.find("entry_time"), std::string::npos);  // the hour table
  const fs::path saved = root.path() / "data/backtest_zlato.csv";
  EXPECT_NE(r.out.find("  trejdovi sačuvani: " + saved.string() + "\n"), std::string::npos);
  // prazno has no trades, so --save writes no file for it.
  EXPECT_FALSE(fs::exists(root.path() / "data/backtest_prazno.csv"));
  const std::string file = root.read("data/backtest_zlato.csv");
  // The desk column comes last because it is added after the run, behind the trade's own columns.
  EXPECT_EQ(file.substr(0, file.find('\n')),
            "symbol,side,entry_time,exit_time,entry,exit,sl,tp,volume,pnl,risk_usd,r,reason,"
            "hold_min,spread,atr,desk");
  // Both symbols of the desk share one file.
  EXPECT_NE(file.find("\nEURUSD,"), std::string::npos);
  // The placeholder in the note must have become the default lot of 0.01.
  EXPECT_TRUE(
      r.out.ends_with("sa 0.01 lota i spredom iz istorije; swap nije uračunat. Prošlost "
                      "ne garantuje budućnost – ovo služi da se izbegnu strategije koje "
                      "gube već na papiru.\n"));
  // The same run again replaces the file and prints the same.
  EXPECT_EQ(backtest({"--all", "--desk", "mirno", "--save", "--hours"}).out, r.out);
}

// --vol and --eq are shortened on purpose: a prefix that matches a single option is accepted. With
// --symbol the desk runs one symbol, so no combined report may appear.
TEST_F(BacktestCommand, LotNoteEquityAndRiskSizing) {
  Ran r = backtest({"--desk", "zlato", "--symbol", "XAUUSD", "--vol", "0.02", "--eq", "500"});
  ASSERT_EQ(r.rc, 0) << r.err;
  EXPECT_NE(r.out.find("sa 0.02 lota"), std::string::npos);
  EXPECT_NE(r.out.find("% od 500$)"), std::string::npos);
  EXPECT_EQ(r.out.find("SVI SIMBOLI"), std::string::npos);
  // 1.5% of 400$ is 6$ at risk per trade, and the note then names risk sizing instead of a lot.
  // The guard gives just one key, so its other three come from the defaults.
  r = backtest({"--desk", "zlato", "--symbol", "XAUUSD", "--risk-pct", "1.5", "--equity", "400",
                "--guard", "on=50"});
  ASSERT_EQ(r.rc, 0) << r.err;
  EXPECT_NE(r.out.find("sa lotom po riziku"), std::string::npos);
}

// Status 2 stands for a wrong command line, 1 for a failure after the options were accepted. The
// cases also check how much was printed before the failure.
TEST_F(BacktestCommand, FailuresAndTheirExitStatus) {
  Ran r = backtest({});
  EXPECT_EQ(r.rc, 2);
  EXPECT_NE(r.err.find("backtest: error: daj --desk, --all ili --strategy"), std::string::npos);
  r = backtest({"--desk", "nope"});
  EXPECT_EQ(r.rc, 1);
  EXPECT_EQ(r.err, "KeyError: 'nope'\n");
  // The symbol has no history file. Its run is the first, so nothing may reach the normal output.
  r = backtest({"--strategy", "session_breakout", "--symbol", "GBPUSD"});
  EXPECT_EQ(r.rc, 1);
  EXPECT_TRUE(r.err.starts_with("Nema istorije za GBPUSD: ")) << r.err;
  EXPECT_TRUE(r.out.empty());
  r = backtest({"--strategy", "session_breakout", "--symbol", "../XAUUSD"});
  EXPECT_EQ(r.rc, 1);
  // An unknown strategy is reported like an unknown desk, as a KeyError with the name in quotes.
  r = backtest({"--strategy", "nope"});
  EXPECT_EQ(r.rc, 1);
  EXPECT_EQ(r.err, "KeyError: 'nope'\n");
  // An empty history file says so, whatever loader its (missing) header would pick.
  root.write("prazan.csv", "");
  r = backtest({"--strategy", "session_breakout", "--csv", (root.path() / "prazan.csv").string()});
  EXPECT_EQ(r.rc, 1);
  EXPECT_EQ(r.err, (root.path() / "prazan.csv").string() + ": fajl je prazan\n");

  // Removes the daily limit from the configuration: 27 is the length of the line without its line
  // break, so a blank line stays behind, which YAML ignores.
  root.write("config.yaml",
             std::string(kConfig).replace(
                 std::string(kConfig).find("  daily_loss_limit_pct: 3.0\n"), 27, ""));
  r = backtest({"--all"});
  EXPECT_EQ(r.rc, 1);
  // The limit is read only when the joint account is due, so the desk reports are already out by
  // then.
  EXPECT_NE(r.out.find("=== prazno"), std::string::npos);  // after the last desk report
  EXPECT_EQ(r.out.find("ZAJEDNIČKI"), std::string::npos);
  EXPECT_EQ(r.err, "KeyError: 'daily_loss_limit_pct'\n");

  // A desk without a strategy ends the command in its own job, after the earlier reports.
  root.write("config.yaml",
             std::string(kConfig) + "  bez:\n    enabled: true\n    symbols: [XAUUSD]\n");
  // bez comes after zlato and prazno in the configuration. Its planning error must wait for their
  // reports.
  r = backtest({"--all"});
  EXPECT_EQ(r.rc, 1);
  EXPECT_NE(r.out.find("=== prazno"), std::string::npos);
  EXPECT_EQ(r.err, "KeyError: 'strategy'\n");

  // Desks run side by side but print in order: a desk without symbols prints nothing and a
  // later desk without history ends the command after every earlier report.
  root.write("config.yaml", std::string(kConfig) +
                                "  nula:\n    enabled: true\n    strategy: orb\n    symbols: []\n"
                                "  kasni:\n    enabled: true\n    strategy: orb\n"
                                "    symbols: [XAUUSD, GBPUSD]\n");
  // nula has no runs and counts as done from the start; a printer waiting for it would hang here.
  // kasni prints its XAUUSD report and then fails on GBPUSD.
  r = backtest({"--all"});
  EXPECT_EQ(r.rc, 1);
  EXPECT_NE(r.out.find("=== prazno"), std::string::npos);
  EXPECT_NE(r.out.find("=== kasni / XAUUSD / orb {}"), std::string::npos);
  // The search starts at kasni's heading, since zlato has printed a combined report of its own
  // earlier. A job with a failed run must not print one.
  EXPECT_EQ(r.out.find("SVI SIMBOLI", r.out.find("=== kasni")), std::string::npos);
  EXPECT_TRUE(r.err.starts_with("Nema istorije za GBPUSD: ")) << r.err;

  fs::remove(root.path() / "config.yaml");
  // No mode option is given either, so two errors compete and the configuration's has to win.
  r = backtest({});
  EXPECT_EQ(r.rc, 1);  // the missing configuration is reported before the mode
  EXPECT_EQ(r.err.find("daj --desk"), std::string::npos);
}

// `error` is the start of the text expected right after "backtest: error: ".
struct OptionCase {
  const char* name;
  std::vector<std::string> args;
  const char* error;
};
// GoogleTest finds this function by its name and uses it to show a failing case by name instead of
// as raw bytes.
void PrintTo(const OptionCase& c, std::ostream* os) { *os << c.name; }

class BacktestOptions : public ::testing::TestWithParam<OptionCase> {};

// A usage error prints the usage line first and then the message, both to the error stream. Each
// case gets its own folder with a valid configuration, so status 2 can come only from the options.
TEST_P(BacktestOptions, UsageErrorWithExitStatus2) {
  TempRoot root;
  root.write("config.yaml", kConfig);
  const Ran r = backtest(GetParam().args);
  EXPECT_EQ(r.rc, 2);
  EXPECT_TRUE(r.err.starts_with("usage: backtest [-h] [--desk DESK]")) << r.err;
  EXPECT_NE(r.err.find(std::string("backtest: error: ") + GetParam().error), std::string::npos)
      << r.err;
  // x9q is the marker the cases use as a bad value, which makes an echoed value easy to find.
  EXPECT_EQ(r.err.find("x9q"), std::string::npos);  // never repeats the value
}

// Some cases sit on a boundary. "--s" fits three options, so it is refused rather than resolved.
// "-1" must be read as the value of --risk-pct, not as another option. "1e999" is too large for a
// double, so it fails the finite check.
INSTANTIATE_TEST_SUITE_P(
    Options, BacktestOptions,
    ::testing::Values(
        OptionCase{"Ambiguous",
                   {"--s", "x"},
                   "ambiguous option: --s could match --strategy, "
                   "--symbol, --save"},
        OptionCase{"Unknown", {"--all", "--bogus"}, "unrecognized arguments: --bogus\n"},
        OptionCase{
            "UnknownWithValue", {"--bogus=x9q", "--all"}, "unrecognized arguments: --bogus\n"},
        OptionCase{
            "Positional", {"--all", "x9q"}, "unrecognized arguments: 1 value without an option\n"},
        OptionCase{"UnknownAndPositional",
                   {"x9q", "--bogus", "-q", "--all", "x9q"},
                   "unrecognized arguments: --bogus -q; 2 values without an option\n"},
        OptionCase{"MissingValue", {"--desk"}, "argument --desk: expected one argument"},
        OptionCase{"VolumeText", {"--all", "--volume", "x9q"}, "argument --volume: invalid float"},
        OptionCase{"VolumeZero", {"--all", "--volume", "0"}, "argument --volume: must be"},
        OptionCase{"VolumeNan", {"--all", "--volume", "nan"}, "argument --volume: must be"},
        OptionCase{"EquityInf", {"--all", "--equity=inf"}, "argument --equity: must be"},
        OptionCase{"RiskNegative", {"--all", "--risk-pct", "-1"}, "argument --risk-pct: must be"},
        OptionCase{"GuardText", {"--all", "--guard", "on=x9q"}, "argument --guard: on must be"},
        OptionCase{
            "GuardInf", {"--all", "--guard", "keep=1e999"}, "argument --guard: keep must be"},
        OptionCase{"FlagValue", {"--all=1"}, "argument --all: ignored explicit argument"}),
    [](const auto& info) { return std::string(info.param.name); });

// "--he" is enough for --help because --hours differs at the second letter. No folder or
// configuration is set up: help ends the command with status 0 before either is needed.
TEST(BacktestHelp, DescriptionAndHelpTexts) {
  const Ran r = backtest({"--he"});
  EXPECT_EQ(r.rc, 0);
  EXPECT_NE(r.out.find("\nbrontix bektest\n"), std::string::npos);
  for (const char* h : {"npr. \"n=24,sl_atr=2.5,tp_atr=8\"", "rezultat po satu ulaza",
                        "sačuvaj trejdove u data/backtest_<ime>.csv",
                        "veličina pozicije po riziku: % od --equity po trejdu (umesto --volume)",
                        "ZAŠTITA PROFITA u $: \"on=100,keep=20,step=300,exit=0\" (isto što i "
                        "podešavanja)"})
    EXPECT_NE(r.out.find(h), std::string::npos) << h;
}

// ---- history export ----

class HistoryExport : public ::testing::Test {
 protected:
  // The symbols are spread out on purpose: FOO is unknown to the simulated broker, EURUSD appears
  // only under a disabled desk, XAUUSD is listed twice, and desk b has no symbols at all.
  void SetUp() override {
    root.write("config.yaml",
               "symbols: [XAUUSD, FOO]\nrisk: {daily_loss_limit_pct: 3}\n"
               "desks:\n  a: {enabled: false, symbols: [EURUSD, XAUUSD]}\n  b: {}\n"
               "mt5: {backend: sim}\n");
    // Installs the simulated terminal, which the export calls then use without being handed it.
    use_backend(make_backend(load_config(root.path() / "config.yaml"), clock));
  }
  // Removes the backend so that it does not carry over into other tests. TearDown runs before the
  // fixture's members are destroyed, so the clock given to the backend still exists here.
  void TearDown() override { use_backend(nullptr); }
  TempRoot root;
  ManualClock clock{simtest::wednesday_noon()};
};

// A round trip: export from the simulated terminal, read the file back with the backtest's own
// loader, then run a backtest on it. A change of format on one side only fails here.
TEST_F(HistoryExport, WritesFilesAndSpecsThatReplayThroughTheBacktest) {
  std::ostringstream out;
  // FOO stands in the middle, so the test also shows that a symbol the broker lacks is skipped and
  // the next one is still exported.
  export_history({"XAUUSD", "FOO", "EURUSD"}, 30, out, clock);
  const std::string o = out.str();
  EXPECT_NE(o.find("FOO: nema kod brokera – preskačem\n"), std::string::npos);
  const fs::path file = root.path() / "data/history/XAUUSD_M1.csv";
  EXPECT_NE(o.find(" M1 sveća ("), std::string::npos);
  EXPECT_NE(o.find(") -> " + file.string() + "\n"), std::string::npos) << o;
  EXPECT_TRUE(
      o.ends_with("Gotovo. Napomena: MT5 drži M1 istoriju onoliko koliko je podešeno u "
                  "Tools > Options > Charts (Max bars).\n"));
  const M1Table t = load_mt5_export(file, 0.01);
  ASSERT_GT(t.size(), 10000u);
  // 44 is the length of the header line including its line break.
  EXPECT_EQ(root.read("data/history/XAUUSD_M1.csv").substr(0, 44),
            "time,open,high,low,close,tick_volume,spread\n");
  std::size_t lines = 0;
  // The comparison counts as 1 or 0, so the sum is the number of line breaks.
  for (char ch : root.read("data/history/XAUUSD_M1.csv")) lines += ch == '\n';
  EXPECT_EQ(lines, t.size() + 1);  // no repeated or unordered time was dropped on reading
  const Value specs = py::loads(root.read("data/history/specs.json"));
  // Two entries for three requested symbols: the skipped FOO gets none. The first key checks that
  // the requested order is kept.
  ASSERT_EQ(specs.size(), 2u);
  EXPECT_EQ(specs.begin().key(), "XAUUSD");
  std::vector<std::string> keys;
  for (auto it = specs["XAUUSD"].begin(); it != specs["XAUUSD"].end(); ++it)
    keys.push_back(it.key());
  // Comparing vectors checks the order of the fields as well as their names.
  EXPECT_EQ(keys, (std::vector<std::string>{"name", "digits", "point", "contract", "tick_value",
                                            "tick_size", "volume_min", "volume_step",
                                            "currency_profit", "currency_base"}));

  // Runs on the bars and specs exported above; no parameters were given, so the heading ends in
  // "{}".
  const Ran r = backtest({"--strategy", "session_breakout", "--symbol", "XAUUSD"});
  EXPECT_EQ(r.rc, 0) << r.err;
  EXPECT_NE(r.out.find("=== session_breakout / XAUUSD / session_breakout {}"), std::string::npos);

  // No bars in the period: the line, the specs entry, and the old file stays.
  std::ostringstream none;
  // Zero days leaves no bars to export.
  export_history({"XAUUSD"}, 0, none, clock);
  EXPECT_NE(none.str().find("XAUUSD: MT5 nije vratio istoriju (otvori grafikon XAUUSD M1 u "
                            "terminalu i sačekaj da se učita)\n"),
            std::string::npos);
  // The specs file is written anew with just the requested symbols, so it shrinks from two entries
  // to one.
  EXPECT_EQ(py::loads(root.read("data/history/specs.json")).size(), 1u);
  // The earlier history file must keep its rows.
  EXPECT_EQ(load_mt5_export(file, 0.01).size(), t.size());
}

TEST_F(HistoryExport, CommandLineSymbolsFromConfigAndErrors) {
  std::ostringstream out, err;
  // --symbols without values takes the symbols from the configuration: first the top-level list,
  // then those of the desks, disabled ones included. XAUUSD, FOO and then EURUSD, XAUUSD give
  // XAUUSD, FOO, EURUSD.
  EXPECT_EQ(history_export_main({"--days", "2", "--symbols"}, out, err), 0) << err.str();
  const std::string o = out.str();
  const std::size_t x = o.find("XAUUSD: "), f = o.find("FOO: "), e = o.find("EURUSD: ");
  // As e is not npos, the two comparisons also prove that the other symbols were found.
  EXPECT_TRUE(x < f && f < e && e != std::string::npos) << o;
  EXPECT_EQ(o.find("XAUUSD: ", x + 1), std::string::npos);  // once, at its first place
  std::ostringstream o2, e2;
  // A value that is not a whole number is an option error, so the status is 2 as in the backtest
  // command.
  EXPECT_EQ(history_export_main({"--days", "x9q"}, o2, e2), 2);
  EXPECT_NE(e2.str().find("history_export: error: argument --days: invalid int value"),
            std::string::npos);
  use_backend(nullptr);
  std::ostringstream o3;
  // With no backend installed the export ends in a stop request, unlike a missing symbol, which is
  // just skipped.
  EXPECT_THROW(export_history({"XAUUSD"}, 1, o3, clock), StopRequest);
}

}  // namespace
}  // namespace brontix
