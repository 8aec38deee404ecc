// The morning briefing, the discipline line and the statistics publication on seeded journals.
#include <spdlog/sinks/ostream_sink.h>

#include <cstdlib>
#include <sstream>

#include "core/json.h"
#include "core/log.h"
#include "reports/common.h"
#include "reports/reports.h"
#include "reports/test_support.h"
#include "testing/fake_http.h"

namespace brontix {
namespace {

// Checks the report texts and the published statistics word for word against journals filled by
// hand. The fixture supplies a manual clock, a fake terminal for the account figures and a fresh
// journal, so the expected strings and numbers follow from the seeded rows alone. The middle tests
// call the number, cut and caption helpers directly. PublishTest adds a local HTTP server and
// reads back the requests it received.
TEST_F(ReportsTest, MorningBriefingWithEveryLine) {
  at("2026-12-15 06:00:00");
  set_account(1020.5, 1018.25);
  journal->day_start_equity(1020.5);
  closed_trade(1, "XAUUSD", "buy", Value(), "2026-12-14 15:00:00", "2026-12-14 17:00:00");
  closed_trade(2, "EURUSD", "sell", -3.1, "2026-12-14 18:00:00", "2026-12-14 19:00:00");
  closed_trade(3, "GBPUSD", "buy", 9.0, "2026-12-14 10:00:00", "2026-12-14 15:59:59");
  journal->set("snapshot", py::loads(R"({"positions": [
      {"symbol": "XAUUSD", "side": "buy", "volume": 0.01, "profit": 4.2},
      {"symbol": "EURUSD", "side": "sell", "volume": 1, "profit": -1}]})"));
  Value events = Value::array();
  events.push_back({{"time_utc", "2026-12-14 23:00"}, {"currency", "USD"}, {"name", "juče"}});
  for (int i = 0; i < 7; ++i)
    events.push_back({{"time_utc", "2026-12-15 1" + std::to_string(i) + ":30"},
                      {"currency", i == 1 ? "" : "USD"},
                      {"name", i == 0 ? std::string(50, 'N') : "V" + std::to_string(i)}});
  journal->set("news", {{"high_impact_events", events}});
  journal->set("lessons", Value::array({std::string(200, 'p'), "druga"}));
  const Value cfg = py::loads(R"({"runtime": {"paused": true}})");
  EXPECT_EQ(morning_briefing(*journal, cfg, *mt, clock.utc_now()),
            "☀️ Jutarnji brifing 15.12.: balans 1020.50$, kapital 1018.25$ (-2.25$ danas).\n"
            "Preko noći: XAUUSD KUPI 0.00$, EURUSD PRODAJ -3.10$.\n"
            "Otvoreno: XAUUSD KUPI 0.01 lot +4.20$, EURUSD PRODAJ 1.0 lot -1.00$.\n"
            "Važne vesti danas: 10:30 UTC USD " +
                std::string(40, 'N') +
                "; 11:30 UTC  V1; 12:30 UTC USD V2; 13:30 UTC USD V3; 14:30 UTC USD V4; "
                "15:30 UTC USD V5.\n"
                "Pouka: " +
                std::string(120, 'p') + "\n⏸ Bot je na PAUZI – nove pozicije se ne otvaraju.");
}

// With nothing seeded, the first four lines still appear, each with its wording for no data, while
// the lesson and pause lines are left out.
TEST_F(ReportsTest, MorningBriefingOnAnEmptyJournal) {
  at("2026-12-15 06:00:00");
  // No start-of-day equity is stored, and the change for the day comes out as 0.00.
  set_account(1000, 1000);
  EXPECT_EQ(morning_briefing(*journal, Value::object(), *mt, clock.utc_now()),
            "☀️ Jutarnji brifing 15.12.: balans 1000.00$, kapital 1000.00$ (0.00$ danas).\n"
            "Preko noći: bez zatvorenih trejdova.\n"
            "Otvoreno: ništa.\n"
            "Važne vesti danas: nema zakazanih.");
  // Without account data there is no briefing at all: the call throws, which the scheduler catches
  // and logs.
  terminal->account.reset();
  EXPECT_THROW(morning_briefing(*journal, Value::object(), *mt, clock.utc_now()),
               std::runtime_error);
}

// The line adds up shadow profit minus manual result over the manual closes and words the total by
// its sign: positive means closing by hand cost money, negative means it earned more.
TEST_F(ReportsTest, DisciplineLine) {
  struct Case {
    std::vector<std::pair<double, double>> shadows;  // (shadow profit, manual close)
    std::string line;
  };
  // Worked totals: 10.4 - 10.0 = 0.4 counts as the same result; (40.0 - 2.4) + 0 = 37.6 is shown
  // as 38; -2.2 - 10.0 = -12.2 is shown as 12 without its sign. The last two cases show that a
  // difference of exactly 1 either way already counts.
  const std::vector<Case> cases = {
      {{}, "Disciplina: nijedno ručno zatvaranje – bravo."},
      {{{10.4, 10.0}}, "Disciplina: 1 ručnih zatvaranja – isti rezultat kao bot."},
      {{{40.0, 2.4}, {0, 0}},
       "Disciplina: 2 ručnih zatvaranja te je koštalo 38$ (bot bi bio bolji)."},
      {{{-2.2, 10.0}}, "Disciplina: 1 ručnih zatvaranja ti je donelo 12$ više od bota."},
      {{{11, 10}}, "Disciplina: 1 ručnih zatvaranja te je koštalo 1$ (bot bi bio bolji)."},
      {{{9, 10}}, "Disciplina: 1 ručnih zatvaranja ti je donelo 1$ više od bota."},
  };
  int n = 0;
  for (const auto& c : cases) {
    // Each case gets its own database file, otherwise the shadows of earlier cases would add to
    // the total.
    Journal j((root / ("d" + std::to_string(n++) + ".db")).string(), clock);
    for (const auto& [profit, manual] : c.shadows) {
      ShadowFields s;
      s.kind = "manual";
      s.manual_pnl = manual;
      // add_shadow returns the id under which close_shadow then books the profit.
      j.close_shadow(j.add_shadow(s), profit, 1.0);
    }
    EXPECT_EQ(discipline_line(j), c.line);
  }
  // With its table gone the function still returns normally; no database error reaches the caller.
  journal->_exec("DROP TABLE shadow_trades");
  EXPECT_EQ(discipline_line(*journal), "");
}

// A value that rounds to zero is shown without a sign; others keep theirs.
TEST(ReportNumbers, SignedShown) {
  // The sign is decided after rounding: -0.4 at no decimals becomes 0 and loses its minus, while
  // -0.6 becomes -1 and keeps it. 0.5 at no decimals gives 0, so an exact half goes to the even
  // neighbour.
  const std::vector<std::tuple<double, int, std::string>> cases = {
      {12.345, 2, "+12.35"}, {-1.5, 2, "-1.50"},  {-0.001, 2, "0.00"}, {0.004, 2, "0.00"},
      {-0.0, 0, "0"},        {-0.4, 0, "0"},      {0.0, 2, "0.00"},    {-0.6, 0, "-1"},
      {0.5, 0, "0"},         {1000.0, 0, "+1000"}};
  for (const auto& [x, decimals, text] : cases)
    EXPECT_EQ(reports_detail::signed_shown(x, decimals), text) << x << " " << decimals;
}

// A long text is cut at a word boundary and marked; a short one stays whole.
TEST(ReportTexts, CutAtWord) {
  using reports_detail::cut_at_word;
  // The limit includes the ellipsis: 100 letters cut at 70 leave 69 and the mark. It counts
  // characters, not bytes, as the 11-character text with a two-byte letter stays whole at 11. A
  // comma before the cut is dropped, and a text without spaces is cut inside the word.
  const std::vector<std::tuple<std::string, std::size_t, std::string>> cases = {
      {"kratka pouka", 70, "kratka pouka"},
      {"Posle dva gubitka zaredom napravi pauzu i proveri plan", 30,
       "Posle dva gubitka zaredom\u2026"},
      {"Čekaj potvrdu, pa uđi", 16, "Čekaj potvrdu\u2026"},
      {std::string(100, 'x'), 70, std::string(69, 'x') + "\u2026"},
      {"tačno deset", 11, "tačno deset"},
  };
  for (const auto& [text, n, shown] : cases) EXPECT_EQ(cut_at_word(text, n), shown) << text;
}

// The trade chart's caption: prices at the instrument's digits, missing levels left out, an open
// trade said to be open; in English too.
TEST_F(ReportsTest, TradeCaption) {
  auto row = [](const char* json) { return py::loads(json); };
  struct Case {
    const char* name;
    std::string trade;
    int digits;
    std::string sr, en;
  };
  // The digits argument sets the decimals of the prices only: at 2 digits 2650.1234 becomes
  // 2650.12, at 3 digits 155.1234 becomes 155.123. Volume and result have their own format. A
  // level of 0 or null is left out, and a result of -0.001 is shown as 0.00 without a sign.
  const std::vector<Case> cases = {
      {"closed at the symbol's digits",
       R"({"symbol": "XAUUSD", "side": "sell", "volume": 0.09, "entry": 2650.1234,
           "sl": 2646.6700499999997, "tp": 2640.0, "profit": 1234.5,
           "closed_at": "2026-12-14 10:05:00"})",
       2,
       "XAUUSD PRODAJ 0.09 lot · ulaz 2650.12 · SL 2646.67 · TP 2640.00 · rezultat +1234.50$ · M5",
       "XAUUSD SELL 0.09 lot · entry 2650.12 · SL 2646.67 · TP 2640.00 · result +1234.50$ · M5"},
      {"open, no levels",
       R"({"symbol": "USDJPY", "side": "buy", "volume": 0.1, "entry": 155.1234, "sl": 0.0,
           "tp": null, "profit": null, "closed_at": ""})",
       3, "USDJPY KUPI 0.1 lot · ulaz 155.123 · pozicija otvorena · M5",
       "USDJPY BUY 0.1 lot · entry 155.123 · position open · M5"},
      {"closed at a result of minus zero, stop only",
       R"({"symbol": "EURUSD", "side": "buy", "volume": 1.0, "entry": 1.08, "sl": 1.07,
           "tp": 0, "profit": -0.001, "closed_at": "2026-12-14 10:05:00"})",
       5, "EURUSD KUPI 1.0 lot · ulaz 1.08000 · SL 1.07000 · rezultat 0.00$ · M5",
       "EURUSD BUY 1.0 lot · entry 1.08000 · SL 1.07000 · result 0.00$ · M5"},
  };
  for (const auto& c : cases) {
    // Built while the language is still Serbian; trade_chart passes the finished caption through
    // tr in the same way.
    const std::string caption = reports_detail::trade_caption(row(c.trade.c_str()), c.digits, "M5");
    EXPECT_EQ(caption, c.sr) << c.name;
    language("en");
    // Translates the whole caption with its numbers already filled in, so the translation has to
    // match it around changing figures.
    EXPECT_EQ(tr(caption), c.en) << c.name;
    // Puts the language back so that the next case builds its caption under the same setting as
    // the first.
    language("sr");
  }
}

// Adds a local server that answers the statistics address, an account with balance 1000, and an
// equity history with one peak of 1100. Tests that expect a drawdown of 9.09 rest on these
// figures.
class PublishTest : public ReportsTest {
 protected:
  PublishTest() {
    // The environment takes precedence over the settings, so a variable set on the developer's
    // machine would send the posts elsewhere.
    unsetenv("PUBLIC_STATS_SERVER");
    unsetenv("PUBLIC_STATS_SECRET");
    server.reply("POST", "/admin/stats", 200, "{}");
    set_account(1000, 1005);
    journal->_exec("INSERT INTO equity_history(ts, balance, equity) VALUES(?,?,?)",
                   {"2026-12-10 10:00:00", 1100.0, 1100.0});
  }
  ~PublishTest() override {
    // The environment belongs to the whole process, so values set by a test would otherwise reach
    // the tests after it.
    unsetenv("PUBLIC_STATS_SERVER");
    unsetenv("PUBLIC_STATS_SECRET");
  }
  // Builds the smallest settings document that switches publication on; tests then change single
  // entries in it.
  Value config(const std::string& server_url, const char* secret = "tajna") {
    Value c = Value::object();
    c["public_stats"] = {{"enabled", true}, {"server", server_url}, {"secret", secret}};
    return c;
  }
  testing::FakeHttpServer server;
};

TEST_F(PublishTest, PostsTheDocumentWithTheSecret) {
  // The three rows are one winner, one loser and one trade at exactly zero, each closed later than
  // the one before.
  closed_trade(1, "XAUUSD", "buy", 10.0, "2026-12-12 20:00:00", "2026-12-13 10:00:00", "trend");
  closed_trade(2, "EURUSD", "sell", -4.0, "2026-12-13 10:00:00", "2026-12-13 12:00:00");
  closed_trade(3, "GBPUSD", "buy", 0.0, "2026-12-13 12:00:00", "2026-12-13 14:00:00");
  // The extra slashes must not end up in the request path, which is checked below.
  publish_stats(*journal, config(server.base_url() + "//"), *mt, clock);
  const auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].path, "/admin/stats");
  EXPECT_EQ(reqs[0].headers.find("x-admin-secret")->second, "tajna");
  EXPECT_EQ(reqs[0].headers.find("Content-Type")->second, "application/json");
  const Value doc = py::loads(reqs[0].body);
  std::vector<std::string> keys;
  for (const auto& [k, v] : doc.items()) keys.push_back(k);
  // Compares the order of the keys too, not only their presence.
  EXPECT_EQ(keys, (std::vector<std::string>{"balance", "equity", "trades", "wins", "pnl", "pf",
                                            "max_dd_pct", "days", "trades_list"}));
  EXPECT_EQ(doc["trades"], 3);
  // The trade at exactly zero counts as a trade but not as a win.
  EXPECT_EQ(doc["wins"], 1);
  // 10.0 - 4.0 + 0.0 = 6.0.
  EXPECT_EQ(doc["pnl"], 6.0);
  // Gross profit over gross loss: 10.0 / 4.0 = 2.5.
  EXPECT_EQ(doc["pf"], 2.5);
  // Measured from the history peak to the current balance: (1100 - 1000) / 1100 = 9.09 percent.
  // The equity of 1005 would give 8.64.
  EXPECT_EQ(doc["max_dd_pct"], 9.09);
  EXPECT_EQ(doc["days"], 1);  // the first trade opened 36 hours ago
  ASSERT_EQ(doc["trades_list"].size(), 3u);
  // The trade closed last comes first in the list.
  EXPECT_EQ(doc["trades_list"][0]["ticket"], 3);
  // Compared as text, which also fixes the field order, the decimals and the name exit for the
  // exit_price column.
  EXPECT_EQ(py::dumps(doc["trades_list"][2]),
            R"({"ticket": 1, "symbol": "XAUUSD", "side": "buy", "volume": 0.01, "entry": 2000.0, )"
            R"("exit": 2010.0, "profit": 10.0, "opened_at": "2026-12-12 20:00:00", )"
            R"("closed_at": "2026-12-13 10:00:00", "desk": "trend"})");
}

TEST_F(PublishTest, EmptyJournalAndOnlyWinners) {
  publish_stats(*journal, config(server.base_url()), *mt, clock);
  closed_trade(1, "XAUUSD", "buy", 10.0, "2026-12-12 20:00:00", "2026-12-13 10:00:00");
  // The balance now stands above the old peak of 1100, so the second document must report no
  // drawdown.
  set_account(1200, 1200);
  publish_stats(*journal, config(server.base_url()), *mt, clock);
  const auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 2u);
  // The drawdown is 9.09 even without trades, because it comes from the equity history and not
  // from the trade list.
  EXPECT_EQ(py::loads(reqs[0].body),
            py::loads(R"({"balance": 1000.0, "equity": 1005.0, "trades": 0, "wins": 0,
                          "pnl": 0.0, "pf": null, "max_dd_pct": 9.09, "days": 0,
                          "trades_list": []})"));
  const Value second = py::loads(reqs[1].body);
  // A winner without any loser leaves nothing to divide by, so the factor is null and not a
  // number.
  EXPECT_TRUE(second["pf"].is_null());
  EXPECT_EQ(second["max_dd_pct"], 0.0);
}

TEST_F(PublishTest, EnvironmentWinsAndNothingIsSentWithoutSwitchOrSecret) {
  setenv("PUBLIC_STATS_SERVER", server.base_url().c_str(), 1);
  setenv("PUBLIC_STATS_SECRET", "", 1);
  // The address in the settings differs from the fake server's, so a request arriving there shows
  // that the environment's address was used.
  publish_stats(*journal, config("http://127.0.0.1:1"), *mt, clock);
  EXPECT_EQ(server.request_count(), 1u);
  Value off = config(server.base_url());
  off["public_stats"]["enabled"] = false;
  publish_stats(*journal, off, *mt, clock);
  publish_stats(*journal, config(server.base_url(), ""), *mt, clock);
  // Settings without a public_stats section count as switched off.
  publish_stats(*journal, Value::object(), *mt, clock);
  // The count runs over the whole test, so a value still at 1 means that none of the three calls
  // above posted anything.
  EXPECT_EQ(server.request_count(), 1u);
}

TEST_F(PublishTest, TheSecretTravelsOnlyOverHttpsOrLoopback) {
  std::ostringstream log_text;
  auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(log_text);
  report_log().sinks().push_back(sink);
  // The host is a remote one under the reserved .invalid domain, so its name would not resolve
  // even if a request were tried.
  publish_stats(*journal, config("http://stats.example.invalid", "S3KRET-x9"), *mt, clock);
  // Detached before the checks, because the sink writes into the local log_text, which ends with
  // this test.
  report_log().sinks().pop_back();
  EXPECT_NE(log_text.str().find("nije https"), std::string::npos);
  // Searches for the beginning of the value only, so a shortened form in the log would be noticed
  // as well.
  EXPECT_EQ(log_text.str().find("S3KRET"), std::string::npos);
  EXPECT_EQ(server.request_count(), 0u);
}

}  // namespace
}  // namespace brontix
