#pragma once
// A small chart layer on cairo and pango for the report images: a figure of a given size in
// inches at a given resolution, axes placed at figure fractions, a data-to-pixel transform with
// automatic limits, nice-number and date ticks, lines, fills with alpha, rectangles, bars,
// markers and text in the DejaVu fonts, emoji in a colour font (Noto Color Emoji, installed by
// scripts/install-deps.sh) that fontconfig offers as a fall-back.
//
// Drawing calls only record what to draw; `Figure::png` lays everything out and paints it into
// memory. Sizes are in points (1/72 inch) and scale with the resolution. A figure is used by one
// thread; painting takes one process-wide lock, so figures on different threads never share
// font or drawing state at the same moment.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brontix::chart {

struct Rgba {
  double r = 0, g = 0, b = 0, a = 1;
};
// "#rrggbb" with an alpha; throws std::invalid_argument for another form.
Rgba hex(std::string_view rgb, double alpha = 1.0);

enum class Dash { solid, dashed, dotted };
enum class Marker { triangle_up, triangle_down, cross };
enum class HAlign { left, center, right };
enum class VAlign { top, center, baseline, bottom };

struct TextStyle {
  double size_pt = 10;
  Rgba color{};
  bool bold = false;
  bool mono = false;  // DejaVu Sans Mono instead of DejaVu Sans
  HAlign ha = HAlign::left;
  VAlign va = VAlign::baseline;
  double line_spacing = 1.2;  // multiple of the font height between baselines
  // Axes::text only: the text, anchored at its top left corner whatever `ha` and `va` say, is
  // wrapped at the axes' right edge and, when it then runs past the axes' bottom, set at the
  // largest size down to two thirds of `size_pt` at which it fits with a line spacing down to
  // 1.2 (the widest that fits); what still does not fit ends in "…". Wrapped continuation lines
  // are indented by `hang` times the width of "0".
  bool fit = false;
  int hang = 0;
  // Figure::text only: when above 0, the widest the text may be, as a fraction of the figure's
  // width. A wider text is set at the largest size down to two thirds of `size_pt` at which it
  // fits, else at that smallest size wrapped at word boundaries into as many lines as it needs
  // (anchored as `ha` and `va` say).
  double max_width = 0;
};

class Axes {
 public:
  // (left, bottom, width, height) as fractions of the figure.
  Axes(double left, double bottom, double width, double height);

  void set_background(Rgba c) { background_ = c; }
  void set_frame_color(Rgba c) { frame_ = c; }
  // Colour of the tick marks and tick labels, and the label size.
  void set_tick_style(Rgba c, double label_pt) {
    tick_color_ = c;
    tick_pt_ = label_pt;
  }
  // No background, frame, ticks or labels; texts only.
  void set_axis_off() { axis_off_ = true; }
  // The horizontal data are seconds since 1970 (UTC); ticks fall on whole minutes, hours or days.
  void set_date_x() { date_x_ = true; }
  // Fixed horizontal ticks with their labels (replaces the automatic ones).
  void set_xticks(std::vector<double> at, std::vector<std::string> labels);
  // Candidate horizontal ticks, each with a rank (higher: a rounder place, such as a whole
  // hour). The ticks shown are those of the lowest rank r such that every candidate of rank r or
  // above keeps its label apart from its neighbours in one row; when even the top rank is too
  // crowded, every k-th of its candidates for the smallest k that keeps them apart.
  void set_ranked_xticks(std::vector<double> at, std::vector<std::string> labels,
                         std::vector<int> ranks);
  // The vertical range covers at least `span` (centred on the data) so that a nearly flat line
  // does not fill the whole height.
  void set_min_yspan(double span) { min_yspan_ = span; }

  // A polyline through the points, `width_pt` wide.
  void plot(std::vector<double> xs, std::vector<double> ys, Rgba c, double width_pt,
            Dash dash = Dash::solid);
  // The band between the polyline and the level y0.
  void fill_between(std::vector<double> xs, std::vector<double> ys, double y0, Rgba c);
  // A filled rectangle with its lower left corner at (x, y).
  void rect(double x, double y, double w, double h, Rgba c);
  // Bars at 0, 1, 2, ... of the given heights from 0, `width` wide, labelled on the horizontal
  // axis; the value axis keeps 0 at its edge when every bar lies on one side of it.
  void bar(const std::vector<std::string>& labels, const std::vector<double>& heights,
           const std::vector<Rgba>& colors, double width = 0.8);
  // A line across the whole width at y (counts for the vertical limits).
  void axhline(double y, Rgba c, double width_pt, Dash dash = Dash::solid);
  // A band over the whole height from x0 to x1 (counts for the horizontal limits).
  void axvspan(double x0, double x1, Rgba c);
  // One marker of `size_pt` centred on (x, y); `edge_pt` is the stroke width of a cross.
  void marker(double x, double y, Marker m, double size_pt, Rgba c, double edge_pt = 1.0);
  // Title above the axes at its left edge.
  void set_title_left(std::string text, TextStyle style);
  // Text at a point given as fractions of the axes (0, 0 lower left; 1, 1 upper right).
  void text(double fx, double fy, std::string text, TextStyle style);

  // What the axes record and how they are painted (internal to the chart layer).
  struct Item;
  struct Painter;

 private:
  friend class Figure;

  double left_, bottom_, width_, height_;
  std::optional<Rgba> background_;
  std::optional<Rgba> frame_;
  Rgba tick_color_{0, 0, 0, 1};
  double tick_pt_ = 10;
  bool axis_off_ = false;
  bool date_x_ = false;
  bool sticky_zero_y_ = false;
  double min_yspan_ = 0;
  std::optional<std::pair<std::vector<double>, std::vector<std::string>>> fixed_xticks_;
  std::vector<int> xtick_ranks_;  // empty: every fixed tick is a candidate of one rank
  std::vector<std::shared_ptr<Item>> items_;
  std::optional<std::pair<std::string, TextStyle>> title_;
  std::vector<std::tuple<double, double, std::string, TextStyle>> texts_;
};

class Figure {
 public:
  Figure(double width_in, double height_in, double dpi, Rgba background);
  ~Figure();
  Figure(const Figure&) = delete;
  Figure& operator=(const Figure&) = delete;

  int width_px() const;
  int height_px() const;
  // New axes at (left, bottom, width, height) in figure fractions; owned by the figure.
  Axes& add_axes(double left, double bottom, double width, double height);
  // Text at a figure point given as fractions (0, 0 lower left).
  void text(double fx, double fy, std::string text, TextStyle style);
  // Paints the figure and answers the PNG file's bytes. Throws std::runtime_error when cairo
  // fails.
  std::string png() const;

 private:
  double width_in_, height_in_, dpi_;
  Rgba background_;
  std::vector<std::unique_ptr<Axes>> axes_;
  std::vector<std::tuple<double, double, std::string, TextStyle>> texts_;
};

// ---- tick helpers (exposed for tests) ----
// At most `max_ticks` + 1 ticks on a step of 1, 2, 2.5 or 5 times a power of ten covering
// [lo, hi]; only those inside the interval.
std::vector<double> nice_ticks(double lo, double hi, int max_ticks);
// The shortest fixed form that shows every tick exactly ("2350.5", "−10"; U+2212 for minus).
std::vector<std::string> tick_labels(const std::vector<double>& ticks);
// Rows of horizontal tick labels centred at `centres` (pixels, ascending) with their `widths`:
// 0 for every label when no two come closer than `gap`; else labels alternate between rows 0
// and 1 when that keeps the labels of each row apart; else every k-th label stays in row 0 for
// the smallest such k and the others get -1 (not drawn).
std::vector<int> label_rows(const std::vector<double>& centres, const std::vector<double>& widths,
                            double gap);
// Which of the ranked candidates (centres ascending, their label widths and ranks) stand in the
// one row of labels, as `Axes::set_ranked_xticks` describes; `gap` pixels stay free between two.
std::vector<bool> ranked_labels(const std::vector<double>& centres,
                                const std::vector<double>& widths, const std::vector<int>& ranks,
                                double gap);
// Date ticks (seconds since 1970) on a whole step of minutes, hours or days, at most
// `max_ticks` + 1 inside [lo, hi]; `label_format` receives the strftime form to use.
std::vector<double> date_ticks(double lo, double hi, int max_ticks, std::string* label_format);

}  // namespace brontix::chart
