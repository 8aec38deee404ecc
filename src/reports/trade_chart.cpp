// The chart of one trade: candles around the holding time with its levels and marks.
#include <algorithm>
#include <chrono>
#include <cstdlib>

#include "broker/mt5_client.h"
#include "config/i18n.h"
#include "core/py.h"
#include "journal/journal.h"
#include "reports/chart.h"
#include "reports/common.h"
#include "reports/palette.h"
#include "reports/reports.h"

namespace brontix {

using namespace reports_detail;
using namespace std::chrono;

namespace {

UtcTime journal_time(const Value& v) { return py::strptime(py::str(v), "%Y-%m-%d %H:%M:%S").time; }

// Position of the last bar that opened at or before `t` (clock readings compared as they
// stand), limited to 0 .. n-1.
double bar_index(const BarTable& bars, UtcTime t) {
  const std::int64_t s = floor<seconds>(t).time_since_epoch().count();
  const auto it =
      std::upper_bound(bars.time.begin(), bars.time.end(), s,
                       [](std::int64_t v, ServerTime bt) { return v < epoch_seconds(bt); });
  const std::ptrdiff_t count = it - bars.time.begin();
  return double(std::clamp<std::ptrdiff_t>(count - 1, 0, std::ptrdiff_t(bars.size()) - 1));
}

// How round a time of day is: the index of the longest of 1 minute, 5, 15, 30 minutes, 1, 2, 4,
// 12 hours and a day (each a whole number of the one before) that divides it; -1 for none.
int time_rank(std::int64_t epoch_seconds) {
  static constexpr std::int64_t kSteps[] = {60, 300, 900, 1800, 3600, 7200, 14400, 43200, 86400};
  int rank = -1;
  for (int i = 0; i < int(std::size(kSteps)); ++i)
    if (epoch_seconds % kSteps[i] == 0) rank = i;
  return rank;
}

}  // namespace

namespace reports_detail {

std::string axis_clock_note(std::optional<seconds> server_offset) {
  std::string note = "Vreme na osi: sat servera brokera";
  if (!server_offset) return note;
  const auto minutes_east = duration_cast<minutes>(*server_offset).count();
  const auto whole = std::abs(minutes_east);
  note += std::string(" (UTC") + (minutes_east < 0 ? "-" : "+") + std::to_string(whole / 60);
  if (const auto m = whole % 60; m != 0) note += (m < 10 ? ":0" : ":") + std::to_string(m);
  return note + ")";
}

}  // namespace reports_detail

std::optional<std::string> trade_chart(Journal& journal, MT5Client& mt, std::int64_t ticket,
                                       const Value& /*desk_cfg*/, const Clock& clock) {
  const auto row = journal.trade(ticket);
  if (!row) return std::nullopt;
  const Row& t = *row;
  const std::string symbol = py::str(t["symbol"]);
  UtcTime opened = journal_time(t["opened_at"]);
  UtcTime closed = py::truthy(t["closed_at"]) ? journal_time(t["closed_at"]) : clock.utc_now();
  const auto duration = closed - opened;
  const std::string tf = duration <= hours(6) ? "M5" : duration <= hours(30) ? "M15" : "H1";

  const std::string broker = mt.resolve_symbol(symbol).value_or(symbol);
  // Bar times run on the broker server's clock: move the trade onto it when the offset is known.
  const auto offset = mt.server_offset();
  if (offset) {
    opened += *offset;
    closed += *offset;
  }
  const auto pad =
      std::max(duration_cast<microseconds>(duration * 0.4), duration_cast<microseconds>(hours(2)));
  const auto bars = mt.rates_range(broker, tf, opened - pad, closed + pad);
  if (!bars || bars->size() < 5) return std::nullopt;
  const SymbolSpec spec = mt.spec(broker);
  const double point = spec.point;
  const std::size_t n = bars->size();

  chart::Figure fig(10, 5, 110, c_bg());
  chart::Axes& ax = fig.add_axes(0.06, 0.1, 0.9, 0.78);
  style_area(ax);
  for (std::size_t k = 0; k < n; ++k) {
    const double o = bars->open[k], c = bars->close[k];
    const chart::Rgba color = c >= o ? c_green() : c_red();
    ax.plot({double(k), double(k)}, {bars->low[k], bars->high[k]}, color, 0.8);
    const double body = std::fabs(c - o);
    ax.rect(double(k) - 0.3, std::min(o, c), 0.6, body == 0 ? point : body, color);
  }
  const double i0 = bar_index(*bars, opened), i1 = bar_index(*bars, closed);
  // A level of 0 or none is not drawn: it would stretch the price axis down to 0.
  auto level = [&](const Value& v, chart::Rgba color, chart::Dash dash) {
    const double y = num(v);
    if (y != 0) ax.axhline(y, color, 1, dash);
  };
  level(t["entry"], c_gold(), chart::Dash::dashed);
  level(t["sl"], c_red(), chart::Dash::dotted);
  level(t["tp"], c_green(), chart::Dash::dotted);
  ax.axvspan(i0, i1, c_gold(0.07));
  const bool buy = t["side"].is_string() && t["side"].get<std::string>() == "buy";
  ax.marker(i0, num(t["entry"]), buy ? chart::Marker::triangle_up : chart::Marker::triangle_down,
            11, c_gold());
  const double exit_price = num(t["exit_price"]);
  if (exit_price != 0) ax.marker(i1, exit_price, chart::Marker::cross, 10, c_fg(), 2);

  // The caption keeps inside the figure: smaller, or on two lines, when the figures are long.
  chart::TextStyle caption_style{
      10.5, c_gold(), true, false, chart::HAlign::left, chart::VAlign::center};
  caption_style.max_width = 0.9;
  fig.text(0.06, 0.93, tr(trade_caption(t.to_value(), spec.digits, tf)), caption_style);

  // Every bar is a candidate tick; the rounder its time, the higher its rank, so the labels that
  // fit in one row stand at round times.
  std::vector<double> at;
  std::vector<std::string> labels;
  std::vector<int> ranks;
  for (std::size_t k = 0; k < n; ++k) {
    const std::int64_t s = epoch_seconds(bars->time[k]);
    at.push_back(double(k));
    labels.push_back(py::strftime(py::DateTime(seconds(s)), "%d.%m %H:%M"));
    ranks.push_back(time_rank(s));
  }
  ax.set_ranked_xticks(std::move(at), std::move(labels), std::move(ranks));
  // The journal and the dashboard show UTC; the axis says that it does not.
  fig.text(0.96, 0.025, tr(axis_clock_note(offset)),
           {8, c_tick(), false, false, chart::HAlign::right, chart::VAlign::baseline});

  const std::string png = fig.png();
  const std::string file = "trade-" + std::to_string(ticket) + ".png";
  write_report_file(reports_dir(), file, png);
  return file;
}

}  // namespace brontix
