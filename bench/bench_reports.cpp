// Drawing the two report images: the weekly report over a week of five-minute equity samples
// (about two thousand points) and the chart of a trade over 130 candles.
#include <benchmark/benchmark.h>

#include <cmath>

#include "reports/chart.h"

namespace {

using namespace brontix::chart;

// The samples are built once before the loop, while the figure is made anew on each pass, so the
// time covers layout, drawing and PNG encoding but not the sine curve.
void BM_WeeklyImage(benchmark::State& state) {
  std::vector<double> xs, ys;
  // 288 five-minute samples make a day, so this gives 2016 points, 300 seconds apart on the time
  // axis.
  for (int i = 0; i < 7 * 288; ++i) {
    xs.push_back(1.7e9 + i * 300.0);
    ys.push_back(1000 + 20 * std::sin(i / 50.0) + i * 0.01);
  }
  for (auto _ : state) {
    Figure fig(10, 7.2, 110, hex("#0b0e16"));
    fig.text(0.5, 0.98, "brontix – nedeljni izveštaj (14.12.2026)",
             {15, hex("#ffc94d"), true, false, HAlign::center, VAlign::top});
    Axes& eq = fig.add_axes(0.07, 0.52, 0.9, 0.36);
    eq.set_background(hex("#131826"));
    eq.set_frame_color(hex("#1f2638"));
    eq.set_tick_style(hex("#7d879e"), 8);
    eq.set_date_x();
    eq.plot(xs, ys, hex("#6fe08b"), 2);
    // The curve cannot fall below 1000 - 20 = 980 because the added slope is never negative, so
    // the fill stays on one side of its base line.
    eq.fill_between(xs, ys, 980, hex("#6fe08b", 0.08));
    Axes& bars = fig.add_axes(0.07, 0.1, 0.4, 0.3);
    // Colours pair with values by position; the three bars cover a gain, a loss and a zero height.
    bars.bar({"XAUUSD", "EURUSD", "GBPUSD"}, {30, -12, 0},
             {hex("#6fe08b"), hex("#ff7b6e"), hex("#6fe08b")});
    Axes& panel = fig.add_axes(0.55, 0.1, 0.42, 0.3);
    panel.set_axis_off();
    panel.text(0, 1, "Trejdova: 3   u plusu: 1   P&L: +18.00$\nPo timu: trend +30$\n\nPouke:",
               {9.5, hex("#e7ebf5"), false, true, HAlign::left, VAlign::top, 1.5});
    benchmark::DoNotOptimize(fig.png());
  }
}
BENCHMARK(BM_WeeklyImage)->Unit(benchmark::kMillisecond);

// The candle values are computed inside the loop, so their arithmetic and the colour parsing count
// towards the time.
void BM_TradeChart(benchmark::State& state) {
  for (auto _ : state) {
    Figure fig(10, 5, 110, hex("#0b0e16"));
    Axes& ax = fig.add_axes(0.06, 0.1, 0.9, 0.78);
    ax.set_background(hex("#131826"));
    for (int k = 0; k < 130; ++k) {
      // For k = 0 the open is 2000 and the close 2001: a green candle with its wick from 1999 to
      // 2002 and a body of height 1 starting at 2000.
      const double o = 2000 + std::sin(k / 7.0) * 5, c = o + std::cos(k / 3.0);
      const Rgba col = c >= o ? hex("#6fe08b") : hex("#ff7b6e");
      ax.plot({double(k), double(k)}, {std::min(o, c) - 1, std::max(o, c) + 1}, col, 0.8);
      ax.rect(k - 0.3, std::min(o, c), 0.6, std::fabs(c - o), col);
    }
    ax.axhline(2000, hex("#ffc94d"), 1, Dash::dashed);
    ax.axvspan(20, 90, hex("#ffc94d", 0.07));
    ax.marker(20, 2000, Marker::triangle_up, 11, hex("#ffc94d"));
    benchmark::DoNotOptimize(fig.png());
  }
}
BENCHMARK(BM_TradeChart)->Unit(benchmark::kMillisecond);

}  // namespace
BENCHMARK_MAIN();
