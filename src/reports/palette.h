#pragma once
// The report palette.
#include "reports/chart.h"

namespace brontix::reports_detail {

inline chart::Rgba c_bg() { return chart::hex("#0b0e16"); }
inline chart::Rgba c_fg() { return chart::hex("#e7ebf5"); }
inline chart::Rgba c_gold(double a = 1) { return chart::hex("#ffc94d", a); }
inline chart::Rgba c_green(double a = 1) { return chart::hex("#6fe08b", a); }
inline chart::Rgba c_red(double a = 1) { return chart::hex("#ff7b6e", a); }
inline chart::Rgba c_area() { return chart::hex("#131826"); }
inline chart::Rgba c_tick() { return chart::hex("#7d879e"); }
inline chart::Rgba c_frame() { return chart::hex("#1f2638"); }
inline chart::Rgba c_note() { return chart::hex("#5d6780"); }

// Chart areas of the reports: background, frame and ticks in the palette.
inline void style_area(chart::Axes& ax) {
  ax.set_background(c_area());
  ax.set_frame_color(c_frame());
  ax.set_tick_style(c_tick(), 8);
}

}  // namespace brontix::reports_detail
