// The two report images: size, background, panels and known bars and candles, and the weekly
// report's delivery.
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "config/notify.h"
#include "core/json.h"
#include "reports/common.h"
#include "reports/reports.h"
#include "reports/test_support.h"
#include "testing/fake_http.h"

namespace brontix {
namespace {

constexpr unsigned kBg = 0x0b0e16, kArea = 0x131826, kGreen = 0x6fe08b, kRed = 0xff7b6e;

// Keeps a copy of an image for a person to look at when BRONTIX_KEEP_IMAGES names a folder.
void keep(const std::string& name, const std::string& png) {
  if (const char* dir = std::getenv("BRONTIX_KEEP_IMAGES")) {
    std::ofstream(std::filesystem::path(dir) / name, std::ios::binary) << png;
  }
}

class WeeklyTest : public ReportsTest {
 protected:
  void equity() {
    for (int i = 0; i < 7 * 24; ++i) {
      const UtcTime t = clock.utc_now() - std::chrono::hours(7 * 24 - i);
      journal->_exec("INSERT INTO equity_history(ts, balance, equity) VALUES(?,?,?)",
                     {py::strftime(t, "%Y-%m-%d %H:%M:%S"), 1000.0, 1000.0 + i * 0.3});
    }
  }
  void seed() {
    equity();
    closed_trade(1, "XAUUSD", "buy", 30.0, "2026-12-09 10:00:00", "2026-12-09 12:00:00", "trend");
    closed_trade(2, "EURUSD", "sell", -12.0, "2026-12-10 10:00:00", "2026-12-10 12:00:00", "");
    closed_trade(3, "GBPUSD", "buy", Value(), "2026-12-11 10:00:00", "2026-12-11 12:00:00");
    closed_trade(4, "XAUUSD", "buy", 99.0, "2026-11-01 10:00:00", "2026-11-01 12:00:00");
    journal->set("lessons",
                 Value::array({"Ne ulazi pre vesti.", std::string(100, 'x'), "c", "d", "e", "f"}));
  }
};

TEST_F(WeeklyTest, ImageSizeBackgroundPanelsAndBars) {
  seed();
  const std::string png = weekly_png(*journal, Value::object(), 7, clock);
  keep("weekly.png", png);
  Png img(png);
  ASSERT_TRUE(img.ok());
  EXPECT_EQ(img.width(), 1100);
  EXPECT_EQ(img.height(), 792);
  EXPECT_EQ(img.at(0.01, 0.5), kBg);
  EXPECT_EQ(img.at(0.075, 0.87), kArea);  // equity area, above the curve
  EXPECT_EQ(img.at(0.46, 0.39), kArea);   // instrument area, upper right corner
  EXPECT_EQ(img.at(0.96, 0.12), kBg);     // the text panel has no background
  // Rising equity: a green curve; XAUUSD and GBPUSD (0) green bars, EURUSD red.
  EXPECT_GT(img.count(kGreen, 0.07, 0.52, 0.97, 0.88), 500);
  EXPECT_GT(img.count(kGreen, 0.07, 0.1, 0.47, 0.4), 1500);
  EXPECT_GT(img.count(kRed, 0.07, 0.1, 0.47, 0.4), 300);
  EXPECT_EQ(img.count(kRed, 0.07, 0.52, 0.97, 0.88), 0);
}

TEST(WeeklyTitle, ChangeInPercent) {
  EXPECT_EQ(reports_detail::equity_title(1000, 1050.5), "Kapital: 1000$ → 1050$ (+5.05%)");
  EXPECT_EQ(reports_detail::equity_title(1000, 1000), "Kapital: 1000$ → 1000$ (0.00%)");
  EXPECT_EQ(reports_detail::equity_title(1000, 975), "Kapital: 1000$ → 975$ (-2.50%)");
  EXPECT_EQ(reports_detail::equity_title(0, 12), "Kapital: 0$ → 12$");
}

TEST_F(WeeklyTest, EmptyJournalDrawsTheEmptyAreas) {
  const std::string png = weekly_png(*journal, Value::object(), 7, clock);
  keep("weekly-empty.png", png);
  Png img(png);
  ASSERT_TRUE(img.ok());
  EXPECT_EQ(img.count(kGreen, 0.07, 0.1, 0.97, 0.88), 0);
  EXPECT_EQ(img.count(kRed, 0.07, 0.1, 0.97, 0.88), 0);
}

TEST_F(WeeklyTest, SendSavesUploadsAndRecords) {
  seed();
  testing::FakeHttpServer telegram;
  telegram.reply("POST", "/bot123:SECRET/sendPhoto", 200, R"({"ok":true})");
  LiveConfig live(
      py::loads(R"({"telegram": {"token": "123:SECRET", "chat_id": "42", "api_base": ")" +
                telegram.base_url() + R"("}})"));
  notify::configure(live);
  const auto file = send_weekly(*journal, *live.read(), clock);
  ASSERT_EQ(file, "nedelja-2026-12-14.png");
  EXPECT_TRUE(std::filesystem::exists(root / "data/reports/nedelja-2026-12-14.png"));
  EXPECT_EQ(py::dumps(journal->get("weekly_report")),
            R"({"file": "nedelja-2026-12-14.png", "ts": "2026-12-14T08:00:00+00:00"})");
  auto ev = journal->_one("SELECT agent, kind, text FROM events ORDER BY id DESC LIMIT 1");
  EXPECT_EQ(py::str((*ev)["text"]), "Nedeljni izveštaj je spreman (tabla → ISTORIJA → izveštaj).");
  const auto reqs = telegram.requests();
  ASSERT_EQ(reqs.size(), 1u);
  std::map<std::string, httplib::MultipartFormData> parts(reqs[0].files.begin(),
                                                          reqs[0].files.end());
  EXPECT_EQ(parts["chat_id"].content, "42");
  EXPECT_EQ(parts["caption"].content, "📈 brontix – nedeljni izveštaj");
  EXPECT_EQ(parts["photo"].filename, "nedelja-2026-12-14.png");
  EXPECT_EQ(parts["photo"].content_type, "image/png");
  EXPECT_EQ(parts["photo"].content, testing::TempDir().path().empty()
                                        ? ""
                                        : root.read("data/reports/nedelja-2026-12-14.png"));
  // No credentials: the file and the records, no request.
  LiveConfig none(py::loads(R"({"telegram": {"enabled": false}})"));
  notify::configure(none);
  EXPECT_TRUE(send_weekly(*journal, *none.read(), clock).has_value());
  EXPECT_EQ(telegram.request_count(), 1u);
}

// The weekly image in each interface language with what stretches its layout: 13 instruments,
// five desks, a costly discipline line and four lessons of 70 characters, one with an emoji and
// one without a blank to break it at.
class WeeklyLayout : public WeeklyTest, public ::testing::WithParamInterface<std::string> {
 protected:
  void SetUp() override { language(GetParam()); }
  Png crowded() {
    equity();
    const char* symbols[] = {"XAUUSD", "EURUSD", "GBPUSD", "USDJPY", "AUDUSD", "USDCAD", "USDCHF",
                             "NZDUSD", "EURJPY", "GBPJPY", "XAGUSD", "US30",   "NAS100"};
    const char* desks[] = {"trend", "breakout", "scalper", "meanrev", "ai"};
    for (int i = 0; i < 13; ++i)
      closed_trade(10 + i, symbols[i], "buy", i % 3 == 1 ? -8.0 - i : 12.0 + i,
                   "2026-12-10 10:00:00", "2026-12-10 12:00:00", desks[i % 5]);
    for (const auto& [profit, manual] : {std::pair{40.0, 2.4}, std::pair{0.0, 0.0}}) {
      ShadowFields s;
      s.kind = "manual";
      s.manual_pnl = manual;
      journal->close_shadow(journal->add_shadow(s), profit, 1.0);
    }
    journal->set("lessons",
                 Value::array({"Ne ulazi u poziciju pet minuta pre objave važnih vesti, sačekaj "
                               "da se tržište smiri.",
                               "🔥 Posle dva gubitka zaredom napravi pauzu od sat vremena i "
                               "proveri plan.",
                               std::string(70, 'x'),
                               "Strpljenje donosi više nego brzina: čekaj potvrdu trenda na "
                               "višem okviru."}));
    const std::string png = weekly_png(*journal, Value::object(), 7, clock);
    keep("weekly-crowded-" + GetParam() + ".png", png);
    return Png(png);
  }
};

// Widths of the runs of pixel columns x0 .. x1 that hold ink between pixel rows y0 .. y1; blank
// stretches narrower than 4 columns (the room between letters) do not end a run.
std::vector<int> ink_runs(const Png& img, unsigned background, int x0, int x1, int y0, int y1) {
  std::vector<int> runs;
  int start = -1, blank = 0;
  for (int x = x0; x <= x1 + 4; ++x) {
    bool ink = false;
    for (int y = y0; y <= y1 && x <= x1 && !ink; ++y) ink = img.rgb(x, y) != background;
    if (ink) {
      if (start < 0) start = x;
      blank = 0;
    } else if (start >= 0 && ++blank == 4) {
      runs.push_back(x - 4 - start + 1);
      start = -1;
    }
  }
  return runs;
}

TEST_P(WeeklyLayout, PanelTextStaysInsideThePanel) {
  Png img = crowded();
  ASSERT_TRUE(img.ok());
  EXPECT_GT(img.ink(kBg, 0.55, 0.1, 0.97, 0.4), 2000);  // the text is there
  EXPECT_EQ(img.ink(kBg, 0.971, 0.0, 1.0, 0.45), 0);    // nothing right of the panel
  EXPECT_EQ(img.ink(kBg, 0.6, 0.0, 1.0, 0.099), 0);     // nor below it
}

// 13 instrument names in a 440-pixel area: the labels under the bars stay apart, above the
// disclaimer.
TEST_P(WeeklyLayout, InstrumentLabelsStayApart) {
  Png img = crowded();
  // The first row of labels starts 7 points (11 pixels) below the area's bottom at pixel 713.
  const std::vector<int> runs = ink_runs(img, kBg, 30, 540, 726, 734);
  EXPECT_GE(runs.size(), 7u);
  for (int w : runs) EXPECT_LT(w, 70);
  EXPECT_EQ(img.ink(kBg, 0.0, 0.0, 0.6, 0.015), 0);  // nothing under the disclaimer
}

// An emoji in a lesson comes out in colour, not as the grey box of a missing glyph.
TEST_P(WeeklyLayout, EmojiAreDrawnInColour) {
  Png img = crowded();
  const int coloured = img.count_if(
      [](unsigned c) {
        const int r = c >> 16, g = (c >> 8) & 0xFF, b = c & 0xFF;
        return std::max({r, g, b}) - std::min({r, g, b}) > 100;
      },
      0.55, 0.1, 0.97, 0.4);
  EXPECT_GT(coloured, 30);
}

// Areas with nothing to show have no ticks: no labels left of or under either area.
TEST_P(WeeklyLayout, EmptyAreasHaveNoTicks) {
  const std::string png = weekly_png(*journal, Value::object(), 7, clock);
  keep("weekly-empty-" + GetParam() + ".png", png);
  Png img(png);
  EXPECT_EQ(img.ink(kBg, 0.0, 0.09, 0.069, 0.89), 0);
  EXPECT_EQ(img.ink(kBg, 0.07, 0.45, 0.97, 0.518), 0);
  EXPECT_EQ(img.ink(kBg, 0.07, 0.055, 0.47, 0.098), 0);
}

// A week of equity that moves by one cent stays a flat line in the middle of its area, and the
// value labels of a large account stay inside the figure.
TEST_P(WeeklyLayout, FlatEquityAndLargeAccounts) {
  for (const double start : {1000.0, 1000000.0}) {
    journal->_exec("DELETE FROM equity_history");
    for (int i = 0; i < 7 * 24; ++i) {
      const UtcTime t = clock.utc_now() - std::chrono::hours(7 * 24 - i);
      journal->_exec("INSERT INTO equity_history(ts, balance, equity) VALUES(?,?,?)",
                     {py::strftime(t, "%Y-%m-%d %H:%M:%S"), start, start + 0.01 * i / 167});
    }
    const std::string png = weekly_png(*journal, Value::object(), 7, clock);
    keep("weekly-flat-" + std::to_string(int(start)) + "-" + GetParam() + ".png", png);
    Png img(png);
    ASSERT_TRUE(img.ok());
    EXPECT_GT(img.count(kGreen, 0.07, 0.61, 0.97, 0.79), 500) << start;
    EXPECT_EQ(img.count(kGreen, 0.07, 0.79, 0.97, 0.88), 0) << start;
    EXPECT_EQ(img.count(kGreen, 0.07, 0.52, 0.97, 0.61), 0) << start;
    EXPECT_EQ(img.ink(kBg, 0.0, 0.45, 0.005, 0.9), 0) << start;  // no label cut at the left
  }
}

INSTANTIATE_TEST_SUITE_P(Language, WeeklyLayout, ::testing::Values("sr", "en"),
                         [](const auto& info) { return info.param; });

class TradeChartTest : public ReportsTest {
 protected:
  // `n` five-minute bars of an instrument of `digits` decimals from 09:00 (server clock = UTC
  // here), small red bodies around 2005 and one tall green body at bar 2.
  void bars(int n = 20, int digits = 2) {
    auto sym = testing_support::FakeTerminal::symbol("XAUUSD", digits);
    terminal->add_symbol(sym);
    std::vector<TerminalRate> rates;
    for (int k = 0; k < n; ++k) {
      TerminalRate r;
      r.time = server_time_from_epoch(
          std::chrono::floor<std::chrono::seconds>(at_utc("2026-12-14 09:00:00"))
              .time_since_epoch()
              .count() +
          k * 300);
      r.open = 2006;
      r.close = 2004;
      r.high = 2007;
      r.low = 2003;
      if (k == 2) {
        r.open = 1997;
        r.close = 2013;
        r.low = 1996;
        r.high = 2014;
      }
      rates.push_back(r);
    }
    terminal->bars[{"XAUUSD", mt5::TIMEFRAME_M5}] = rates;
  }
  // The terminal's last tick at 13:59:58 server time: with `at("2026-12-14 12:00:00")`, a server
  // clock two hours ahead of UTC.
  void server_two_hours_ahead() {
    TerminalTick tick;
    tick.time = server_time_from_epoch(
        std::chrono::floor<std::chrono::seconds>(at_utc("2026-12-14 13:59:58"))
            .time_since_epoch()
            .count());
    terminal->ticks["XAUUSD"] = tick;
  }
  // Closed sell 9 on XAUUSD from 09:20 to 10:05 (journal times), entry 2004, TP 2015.
  void sell_trade_9(const std::string& sl, const std::string& exit_price) {
    journal->_exec(
        "INSERT INTO trades(ticket, symbol, side, volume, entry, sl, tp, opened_at, closed_at, "
        "profit, exit_price, status) VALUES(9, 'XAUUSD', 'sell', 0.01, 2004.0, " +
        sl + ", 2015.0, '2026-12-14 09:20:00', '2026-12-14 10:05:00', -3, " + exit_price +
        ", 'closed')");
  }
};

TEST_F(TradeChartTest, DrawsCandlesLevelsAndMarks) {
  bars();
  at("2026-12-14 12:00:00");
  journal->_exec(
      "INSERT INTO trades(ticket, symbol, side, volume, entry, sl, tp, opened_at, closed_at, "
      "profit, exit_price, status) VALUES(7, 'XAUUSD', 'buy', 0.01, 2004.0, 1995.0, 2015.0, "
      "'2026-12-14 09:20:00', '2026-12-14 10:05:00', 12.5, 2010.0, 'closed')");
  const auto file = trade_chart(*journal, *mt, 7, Value(), clock);
  ASSERT_EQ(file, "trade-7.png");
  const std::string png = root.read("data/reports/trade-7.png");
  keep("trade.png", png);
  Png img(png);
  ASSERT_TRUE(img.ok());
  EXPECT_EQ(img.width(), 1100);
  EXPECT_EQ(img.height(), 550);
  EXPECT_EQ(img.at(0.01, 0.5), kBg);
  EXPECT_EQ(img.at(0.07, 0.86), kArea);
  // x limits: bodies from -0.3 to 19.3 plus 5 %; y limits: 1995 .. 2015 plus 5 %.
  const double xlo = -0.3 - 0.98, xhi = 19.3 + 0.98, ylo = 1995 - 1, yhi = 2015 + 1;
  auto fx = [&](double k) { return 0.06 + 0.9 * (k - xlo) / (xhi - xlo); };
  auto fy = [&](double p) { return 0.1 + 0.78 * (p - ylo) / (yhi - ylo); };
  EXPECT_EQ(img.at(fx(2), fy(2000)), kGreen);
  EXPECT_EQ(img.at(fx(15), fy(2005)), kRed);
  EXPECT_EQ(img.at(fx(15), fy(2000)), kArea);
}

// Bars on a server clock two hours ahead of UTC: the trade's times move onto that clock, so the
// holding band covers 11:20 - 12:05 server time. A stop of 0 draws no line.
TEST_F(TradeChartTest, TradeTimesMoveOntoTheServerClock) {
  bars(48);  // 09:00 .. 12:55 server time
  at("2026-12-14 12:00:00");
  server_two_hours_ahead();
  sell_trade_9("0", "0");
  ASSERT_EQ(trade_chart(*journal, *mt, 9, Value(), clock), "trade-9.png");
  const std::string png = root.read("data/reports/trade-9.png");
  keep("trade-offset.png", png);
  Png img(png);
  // The window 09:20 .. 14:05 server time holds 44 bars (09:20 .. 12:55); x: -0.3 .. 43.3
  // plus 5 %; y: the bars (2003 .. 2007) and the levels 2004 and 2015, no 0.
  const double xlo = -0.3 - 2.18, xhi = 43.3 + 2.18, ylo = 2003 - 0.6, yhi = 2015 + 0.6;
  auto fx = [&](double k) { return 0.06 + 0.9 * (k - xlo) / (xhi - xlo); };
  auto fy = [&](double p) { return 0.1 + 0.78 * (p - ylo) / (yhi - ylo); };
  EXPECT_EQ(img.at(fx(5), fy(2005)), kRed);
  EXPECT_EQ(img.at(fx(10), fy(2011)), kArea);  // 10:10 server: outside the band
  EXPECT_NE(img.at(fx(30), fy(2011)), kArea);  // 11:50 server: inside the band
  EXPECT_NE(img.at(fx(30), fy(2011)), kBg);
}

// The time axis says whose clock it shows: the broker server's, with its offset from UTC.
class TradeChartClock : public TradeChartTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(TradeChartClock, AxisNamesItsClock) {
  language(GetParam());
  bars(48);
  at("2026-12-14 12:00:00");
  server_two_hours_ahead();
  sell_trade_9("1995.0", "2001.5");
  ASSERT_EQ(trade_chart(*journal, *mt, 9, Value(), clock), "trade-9.png");
  const std::string png = root.read("data/reports/trade-9.png");
  keep("trade-clock-" + GetParam() + ".png", png);
  Png img(png);
  // The note stands under the tick labels at the right, inside the figure.
  EXPECT_GT(img.ink(kBg, 0.6, 0.0, 0.96, 0.045), 100);
  EXPECT_EQ(img.ink(kBg, 0.961, 0.0, 1.0, 0.1), 0);
}

INSTANTIATE_TEST_SUITE_P(Language, TradeChartClock, ::testing::Values("sr", "en"),
                         [](const auto& info) { return info.param; });

// Long figures: the caption stays inside the figure (smaller or on two lines).
TEST_P(TradeChartClock, CaptionFitsWithLongFigures) {
  language(GetParam());
  bars(20, 5);
  at("2026-12-14 12:00:00");
  journal->_exec(
      "INSERT INTO trades(ticket, symbol, side, volume, entry, sl, tp, opened_at, closed_at, "
      "profit, exit_price, status) VALUES(11, 'XAUUSD', 'sell', 112.25, 12004.12345, 12014.98765, "
      "11995.54321, '2026-12-14 09:20:00', '2026-12-14 10:05:00', -123456.78, 2010.0, "
      "'closed')");
  ASSERT_EQ(trade_chart(*journal, *mt, 11, Value(), clock), "trade-11.png");
  const std::string png = root.read("data/reports/trade-11.png");
  keep("trade-long-" + GetParam() + ".png", png);
  Png img(png);
  EXPECT_GT(img.ink(kBg, 0.06, 0.89, 0.5, 1.0), 300);
  EXPECT_EQ(img.ink(kBg, 0.962, 0.89, 1.0, 1.0), 0);
}

// About fifteen bars: the time labels stay in one row, clear of the clock note under them.
TEST_P(TradeChartClock, TickLabelsStayInOneRow) {
  language(GetParam());
  bars(15);
  at("2026-12-14 12:00:00");
  sell_trade_9("1995.0", "2001.5");
  ASSERT_EQ(trade_chart(*journal, *mt, 9, Value(), clock), "trade-9.png");
  const std::string png = root.read("data/reports/trade-9.png");
  keep("trade-15-" + GetParam() + ".png", png);
  Png img(png);
  EXPECT_GT(img.ink(kBg, 0.06, 0.06, 0.96, 0.09), 100);  // the labels are there
  EXPECT_EQ(img.ink(kBg, 0.0, 0.0, 0.55, 0.05), 0);      // and no second row under them
}

TEST(TradeChartClockNote, OffsetFromUtc) {
  using std::chrono::minutes;
  const std::vector<std::pair<std::optional<std::chrono::seconds>, std::string>> cases = {
      {std::nullopt, "Vreme na osi: sat servera brokera"},
      {std::chrono::hours(2), "Vreme na osi: sat servera brokera (UTC+2)"},
      {std::chrono::hours(0), "Vreme na osi: sat servera brokera (UTC+0)"},
      {-minutes(210), "Vreme na osi: sat servera brokera (UTC-3:30)"},
      {minutes(345), "Vreme na osi: sat servera brokera (UTC+5:45)"},
  };
  for (const auto& [offset, note] : cases)
    EXPECT_EQ(reports_detail::axis_clock_note(offset), note) << note;
}

// The bar size follows the holding time: 6 h M5, up to 30 h M15, longer H1.
TEST_F(TradeChartTest, TimeframeByDuration) {
  const std::vector<std::pair<std::string, int>> cases = {
      {"2026-12-14 14:00:00", mt5::TIMEFRAME_M5},
      {"2026-12-14 14:00:01", mt5::TIMEFRAME_M15},
      {"2026-12-15 14:00:00", mt5::TIMEFRAME_M15},
      {"2026-12-15 14:00:01", mt5::TIMEFRAME_H1}};
  bars(20);
  const auto rates = terminal->bars[{"XAUUSD", mt5::TIMEFRAME_M5}];
  at("2026-12-16 12:00:00");
  std::int64_t ticket = 100;
  for (const auto& [closed, tf] : cases) {
    terminal->bars.clear();
    terminal->bars[{"XAUUSD", tf}] = rates;
    journal->_exec(
        "INSERT INTO trades(ticket, symbol, side, volume, entry, sl, tp, opened_at, closed_at, "
        "status) VALUES(?, 'XAUUSD', 'buy', 0.01, 2004.0, 1995, 2015, '2026-12-14 08:00:00', ?, "
        "'closed')",
        {ticket, closed});
    EXPECT_TRUE(trade_chart(*journal, *mt, ticket++, Value(), clock)) << closed;
  }
}

TEST_F(TradeChartTest, NothingToDraw) {
  bars(4);
  journal->_exec(
      "INSERT INTO trades(ticket, symbol, side, volume, entry, sl, tp, opened_at, closed_at, "
      "status) VALUES(8, 'XAUUSD', 'sell', 0.01, 2004.0, 0, 0, '2026-12-14 09:05:00', "
      "'2026-12-14 09:10:00', 'closed')");
  at("2026-12-14 12:00:00");
  EXPECT_EQ(trade_chart(*journal, *mt, 99, Value(), clock), std::nullopt);  // no trade row
  EXPECT_EQ(trade_chart(*journal, *mt, 8, Value(), clock), std::nullopt);   // four bars
  EXPECT_FALSE(std::filesystem::exists(root / "data/reports"));
}

}  // namespace
}  // namespace brontix
