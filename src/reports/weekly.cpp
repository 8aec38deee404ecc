// The weekly chart report: the image and its delivery.
#include <spdlog/spdlog.h>

#include <algorithm>
#include <chrono>
#include <cmath>

#include "config/i18n.h"
#include "config/keys.h"
#include "config/notify.h"
#include "core/http.h"
#include "core/py.h"
#include "journal/journal.h"
#include "reports/chart.h"
#include "reports/common.h"
#include "reports/palette.h"
#include "reports/reports.h"

namespace brontix {

using namespace reports_detail;

namespace {

// Callers pass a finished sentence, numbers included, and not single words, so the wording
// assembled in this file must keep matching what the translation expects. Journal data such as
// lessons and desk names is added outside it.
std::string Tr(const std::string& s) { return tr(s); }

// An ordered sum per key, keys in order of first occurrence.
struct Sums {
  std::vector<std::pair<std::string, double>> items;
  // Searches the list from the front, which keeps the order of arrival that a sorted map would
  // lose. XAUUSD +5, EURUSD -2, XAUUSD +3 ends as XAUUSD 8, EURUSD -2.
  void add(const std::string& key, double v) {
    for (auto& [k, sum] : items) {
      if (k == key) {
        sum += v;
        return;
      }
    }
    items.emplace_back(key, v);
  }
};

// An empty configured address counts as missing and falls back to the default. Trailing slashes go
// because the caller appends "/bot" with a slash of its own.
std::string telegram_base(const Value& cfg) {
  std::string base = get_str(cfg, {"telegram", "api_base"}, "https://api.telegram.org");
  if (base.empty()) base = "https://api.telegram.org";
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

// Sends the image as a photo to the chat; failures and error answers log one warning with the
// token masked.
void send_photo(const Value& cfg, const std::string& file, const std::string& png) {
  auto [token, chat] = notify::creds();
  // Without both token and chat the delivery is skipped silently; send_weekly still stores and
  // records the image.
  if (token.empty() || chat.empty()) return;
  // The token is part of the request path, so error text may carry it, and both warnings go
  // through mask_secrets. Standard exceptions stop here, which lets send_weekly record the report
  // after a failed delivery.
  try {
    HttpOptions opt;
    opt.connect_timeout = std::chrono::seconds(30);
    opt.read_timeout = std::chrono::seconds(30);
    opt.secrets = {token};
    std::vector<FormPart> parts = {
        {"chat_id", chat, std::nullopt, ""},
        {"caption", Tr("📈 brontix – nedeljni izveštaj"), std::nullopt, ""},
        {"photo", png, file, "image/png"},
    };
    const HttpResponse resp =
        http_post_multipart(telegram_base(cfg) + "/bot" + token + "/sendPhoto", parts, opt);
    if (!resp.ok())
      report_log().warn("Telegram slika nije poslata: {}",
                        mask_secrets("HTTP " + std::to_string(resp.status), {token}));
  } catch (const std::exception& e) {
    report_log().warn("Telegram slika nije poslata: {}", mask_secrets(e.what(), {token}));
  }
}

}  // namespace

namespace reports_detail {

// Returns the Serbian text for the caller to translate. Amounts are shown in whole dollars while
// the percentage uses the unrounded ones: 1000 to 1050 gives (1.05 - 1) * 100 = 5.
std::string equity_title(double first, double last) {
  std::string title = "Kapital: " + py::fixed(first, 0) + "$ → " + py::fixed(last, 0) + "$";
  // A first sample of 0 has no percentage change.
  if (first != 0) title += " (" + signed_shown((last / first - 1) * 100, 2) + "%)";
  return title;
}

}  // namespace reports_detail

// Queries the journal for the last `days` days, sums the trades in one pass, then places the
// equity chart on top, the bars bottom left and the text panel bottom right. The configuration is
// accepted but not used.
std::string weekly_png(Journal& journal, const Value& /*cfg*/, int days, const Clock& clock) {
  const UtcTime now = clock.utc_now();
  // Written in the layout that the ts column is parsed with below. Its fields run from year to
  // second with leading zeros, so the text comparison in SQL gives time order.
  const std::string since = py::strftime(now - std::chrono::days(days), "%Y-%m-%d %H:%M:%S");
  std::vector<double> times, equity;
  for (const auto& r :
       journal._all("SELECT ts, equity FROM equity_history WHERE ts>=? ORDER BY ts", {since})) {
    const UtcTime t = py::strptime(py::str(r["ts"]), "%Y-%m-%d %H:%M:%S").time;
    times.push_back(std::chrono::duration<double>(t.time_since_epoch()).count());
    equity.push_back(py::to_float(r["equity"]));
  }
  const auto trades = journal._all(
      "SELECT symbol, desk, profit, closed_at FROM trades WHERE status='closed' AND closed_at>=?",
      {since});
  const ReviewStats review = journal.review_stats();
  const Value stored_lessons = journal.get("lessons", Value::array());
  // Anything but a non-empty list becomes an empty one, so the panel loop can index it without
  // further checks.
  const Value lessons =
      py::truthy(stored_lessons) && stored_lessons.is_array() ? stored_lessons : Value::array();
  double pnl = 0;
  std::int64_t wins = 0;
  Sums by_sym, by_desk;
  for (const auto& t : trades) {
    const double p = num(t["profit"]);
    pnl += p;
    // A trade closed at exactly 0 is no winner.
    if (p > 0) ++wins;
    by_sym.add(py::str(t["symbol"]), p);
    const Value& desk = t["desk"];
    // Trades with a null or empty desk are summed under "ai".
    by_desk.add(py::truthy(desk) ? py::str(desk) : "ai", p);
  }

  chart::Figure fig(10, 7.2, 110, c_bg());
  fig.text(0.5, 0.98, Tr("brontix – nedeljni izveštaj (" + py::strftime(now, "%d.%m.%Y") + ")"),
           {15, c_gold(), true, false, chart::HAlign::center, chart::VAlign::top});

  chart::Axes& eq = fig.add_axes(0.07, 0.52, 0.9, 0.36);
  style_area(eq);
  eq.set_date_x();
  // One sample makes no line and no change, and front() and back() need a non-empty vector. The
  // query sorts by ts, so they are the oldest and the newest sample.
  if (equity.size() >= 2) {
    const double first = equity.front(), last = equity.back();
    const chart::Rgba color = last >= first ? c_green() : c_red();
    eq.plot(times, equity, color, 2);
    eq.fill_between(times, equity, *std::min_element(equity.begin(), equity.end()),
                    chart::Rgba{color.r, color.g, color.b, 0.08});
    eq.set_title_left(Tr(equity_title(first, last)), {11, c_fg()});
    // A change of cents on a flat week stays a flat line: the axis spans at least 1 % of the
    // account (and at least 1 $).
    const double level = std::max(std::fabs(first), std::fabs(last));
    eq.set_min_yspan(std::max(1.0, level * 0.01));
  } else {
    eq.text(0.5, 0.5, Tr("još nema podataka o kapitalu"),
            {10, c_tick(), false, false, chart::HAlign::center, chart::VAlign::baseline});
  }

  chart::Axes& sym = fig.add_axes(0.07, 0.1, 0.4, 0.3);
  style_area(sym);
  if (!by_sym.items.empty()) {
    std::vector<std::string> labels;
    std::vector<double> heights;
    std::vector<chart::Rgba> colors;
    for (const auto& [s, v] : by_sym.items) {
      labels.push_back(s);
      heights.push_back(v);
      colors.push_back(v >= 0 ? c_green() : c_red());
    }
    sym.bar(labels, heights, colors);
    sym.axhline(0, c_tick(), 0.8);
  }
  sym.set_title_left(Tr("P&L po instrumentu ($)"), {10, c_fg()});

  std::vector<std::string> desk_parts;
  for (const auto& [k, v] : by_desk.items) desk_parts.push_back(k + " " + signed_shown(v, 0) + "$");
  std::string desks;
  for (std::size_t i = 0; i < desk_parts.size(); ++i) desks += (i ? ", " : "") + desk_parts[i];
  // Sentences are translated one by one before they are joined, and a week without closed trades
  // shows a dash in place of the desk list.
  std::vector<std::string> lines = {
      Tr("Trejdova: " + std::to_string(trades.size()) + "   u plusu: " + std::to_string(wins) +
         "   P&L: " + signed_shown(pnl, 2) + "$"),
      Tr("Po timu: ") + (desks.empty() ? "—" : desks),
      Tr("AI pregledi: " + std::to_string(review.approved) + " ✓  " +
         std::to_string(review.vetoed) + " ✗   senka: " + signed_shown(review.shadow_pnl, 0) + "$"),
      Tr(discipline_line(journal, since)),
      "",
      Tr("Pouke:"),
  };
  // Takes the first four lessons at most, each with a limit of 70 for cut_at_word; an entry that
  // is no string is turned into text first.
  for (std::size_t i = 0; i < lessons.size() && i < 4; ++i) {
    const Value& l = lessons[i];
    // A no-break space keeps the bullet with a lesson that must be broken inside a word.
    lines.push_back("•\u00A0" + cut_at_word(l.is_string() ? l.get<std::string>() : py::str(l), 70));
  }
  std::string panel_text;
  for (std::size_t i = 0; i < lines.size(); ++i) panel_text += (i ? "\n" : "") + lines[i];
  chart::Axes& panel = fig.add_axes(0.55, 0.1, 0.42, 0.3);
  panel.set_axis_off();
  // Long lines wrap inside the panel, continuing under the text after "• ".
  panel.text(0, 1, panel_text,
             {9.5, c_fg(), false, true, chart::HAlign::left, chart::VAlign::top, 1.5, true, 2});

  fig.text(0.07, 0.03, Tr("Prošli rezultati ne garantuju buduće. Trgovanje nosi rizik gubitka."),
           {8, c_note(), false, false, chart::HAlign::left, chart::VAlign::baseline});
  return fig.png();
}

// Draws seven days, stores the file, sends it and then records it, in that order, so the journal
// names a report after it has been written. An empty image ends the run with nothing stored or
// sent. Returns the file name without its directory.
std::optional<std::string> send_weekly(Journal& journal, const Value& cfg, const Clock& clock) {
  const std::string png = weekly_png(journal, cfg, 7, clock);
  if (png.empty()) return std::nullopt;
  const UtcTime now = clock.utc_now();
  // The name holds the day alone, so a second run on the same UTC day uses the same name.
  const std::string file = "nedelja-" + py::strftime(now, "%Y-%m-%d") + ".png";
  write_report_file(reports_dir(), file, png);
  send_photo(cfg, file, png);
  Value record = Value::object();
  record["file"] = file;
  record["ts"] = py::isoformat(now, std::chrono::seconds(0));
  journal.set("weekly_report", record);
  journal.add_event("system", "summary",
                    "Nedeljni izveštaj je spreman (tabla → ISTORIJA → izveštaj).");
  return file;
}

}  // namespace brontix
