/*
 * Paints charts to PNG bytes with cairo and Pango. Adding lines, bars, ticks or texts to a figure
 * and its axes only records them; painting starts when the PNG is asked for, under one lock shared
 * by all figures. Each axes then gets a painter that first derives its pixel box and data limits
 * from the recorded items, and everything it draws afterwards relies on those. Items come first,
 * then frame, ticks and texts, with the figure's own texts on top of all axes. Tick placement and
 * label thinning are plain calculations on numbers, apart from the drawing.
 */
#include "reports/chart.h"

#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <variant>

namespace brontix::chart {

namespace {

constexpr double kMargin = 0.05;     // share of the data range added on each side
constexpr double kTickLength = 3.5;  // points
constexpr double kTickWidth = 0.8;   // points
constexpr double kTickPad = 3.5;     // points between a tick mark and its label
constexpr double kFrameWidth = 0.8;  // points
constexpr double kTitlePad = 6.0;    // points between the axes and its title
constexpr double kLabelGap = 4.0;    // points kept free between two horizontal tick labels
constexpr double kFitMin = 2.0 / 3;  // smallest share of its size a fitted text is set at
constexpr double kFitSpacing = 1.2;  // narrowest line spacing of a fitted text
constexpr double kEdgeRoom = 2.0;    // points kept free between value labels and the figure edge
constexpr double kInf = std::numeric_limits<double>::infinity();

// A static inside the function is created on first use, thread-safely, and gives the whole process
// one mutex.
std::mutex& paint_lock() {
  static std::mutex m;
  return m;
}

// Starts inverted, with lo at +infinity and hi at -infinity, so the first finite value sets both
// ends and `empty` holds until then. NaN and infinities are skipped, because one of them would
// ruin the scale of the axis.
struct Range {
  double lo = kInf, hi = -kInf;
  void add(double v) {
    if (!std::isfinite(v)) return;
    lo = std::min(lo, v);
    hi = std::max(hi, v);
  }
  bool empty() const { return lo > hi; }
};

void set_color(cairo_t* cr, Rgba c) { cairo_set_source_rgba(cr, c.r, c.g, c.b, c.a); }

void set_dash(cairo_t* cr, Dash d, double width_px) {
  if (d == Dash::dashed) {
    const double pattern[] = {3.7 * width_px, 1.6 * width_px};
    cairo_set_dash(cr, pattern, 2, 0);
  } else if (d == Dash::dotted) {
    const double pattern[] = {1.0 * width_px, 1.65 * width_px};
    cairo_set_dash(cr, pattern, 2, 0);
  } else {
    cairo_set_dash(cr, nullptr, 0, 0);
  }
}

// Pango text placed by its anchor point.
struct TextBox {
  // In pixels; the baseline is measured down from the top of the box.
  double width = 0, height = 0, baseline = 0;
};

void set_font(PangoLayout* layout, const TextStyle& s, double size_pt, double dpi) {
  PangoFontDescription* fd = pango_font_description_new();
  // Glyphs the DejaVu fonts lack (emoji) come from fontconfig's fall-back fonts.
  pango_font_description_set_family(fd, s.mono ? "DejaVu Sans Mono" : "DejaVu Sans");
  pango_font_description_set_weight(fd, s.bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
  // An absolute size is in device units, so Pango applies no resolution of its own: 9 pt at 144
  // dpi is 18 pixels.
  pango_font_description_set_absolute_size(fd, size_pt * dpi / 72.0 * PANGO_SCALE);
  pango_layout_set_font_description(layout, fd);
  // The layout has taken its own copy of the description.
  pango_font_description_free(fd);
}

// The caller owns the layout and must release it, which `draw_layout` does after drawing. Line
// spacing is set for text with line breaks only, so the box of a single line keeps the font's own
// height.
PangoLayout* make_layout(cairo_t* cr, const std::string& text, const TextStyle& s, double dpi) {
  PangoLayout* layout = pango_cairo_create_layout(cr);
  set_font(layout, s, s.size_pt, dpi);
  if (text.find('\n') != std::string::npos) pango_layout_set_line_spacing(layout, s.line_spacing);
  pango_layout_set_text(layout, text.c_str(), static_cast<int>(text.size()));
  return layout;
}

// A layout of `text` wrapped to `width` pixels that keeps within `height` pixels: at the largest
// size, from `s.size_pt` down to its `kFitMin` share in half points, at which it fits with a line
// spacing between `s.line_spacing` and `kFitSpacing`, with the widest such spacing (in tenths);
// when nothing fits, the smallest size and spacing with the text cut after the last line that
// fits (less what "…" needs) and "…" added.
PangoLayout* fit_layout(cairo_t* cr, const std::string& text, const TextStyle& s, double dpi,
                        double width, double height) {
  PangoLayout* layout = pango_cairo_create_layout(cr);
  pango_layout_set_text(layout, text.c_str(), static_cast<int>(text.size()));
  // Breaks between words where possible, and inside a word only when it is wider than a whole
  // line.
  pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
  // A word broken inside shows no hyphen that its text does not have.
  PangoAttrList* attrs = pango_attr_list_new();
  pango_attr_list_insert(attrs, pango_attr_insert_hyphens_new(FALSE));
  pango_layout_set_attributes(layout, attrs);
  pango_attr_list_unref(attrs);
  // At least one pixel, because Pango reads a negative width as no wrapping at all.
  pango_layout_set_width(layout, int(std::max(1.0, width) * PANGO_SCALE));
  const double smallest = s.size_pt * kFitMin;
  const double tightest = std::min(s.line_spacing, kFitSpacing);
  // From 10 pt this tries 10, 9.5, 9 and so on to 7, then 6.67. The `max` makes the last step land
  // exactly on the smallest size, which is what ends the loop.
  for (double size = s.size_pt;; size = std::max(smallest, size - 0.5)) {
    set_font(layout, s, size, dpi);
    // A negative indent leaves the first line at the margin and moves the following ones right by
    // `hang` digit widths. The digit is measured again at each size, as the indent has to shrink
    // with the font.
    if (s.hang > 0) {
      PangoLayout* zero = pango_cairo_create_layout(cr);
      set_font(zero, s, size, dpi);
      pango_layout_set_text(zero, "0", 1);
      int zero_width = 0;
      pango_layout_get_size(zero, &zero_width, nullptr);
      g_object_unref(zero);
      pango_layout_set_indent(layout, -s.hang * zero_width);
    }
    // Spacing is tightened before the font gets smaller. From 1.5 it goes to 1.4, 1.3 and 1.2; a
    // style already tighter than `kFitSpacing` has just its own spacing tried.
    for (double spacing = s.line_spacing;; spacing = std::max(tightest, spacing - 0.1)) {
      pango_layout_set_line_spacing(layout, float(spacing));
      int h = 0;
      pango_layout_get_pixel_size(layout, nullptr, &h);
      if (h <= height) return layout;
      if (spacing <= tightest) break;
    }
    if (size <= smallest) break;
  }
  // Keep the lines that fit, then take back characters until the text with "…" fits too.
  std::size_t cut = 0;
  PangoLayoutIter* it = pango_layout_get_iter(layout);
  // The layout still has the smallest size and spacing from the loops above. Line extents are in
  // Pango units from the top of the layout, and `cut` ends as the byte offset behind the last line
  // that fits, or 0 if not even the first does.
  do {
    PangoRectangle logical;
    pango_layout_iter_get_line_extents(it, nullptr, &logical);
    if (double(logical.y + logical.height) / PANGO_SCALE > height) break;
    const PangoLayoutLine* line = pango_layout_iter_get_line_readonly(it);
    cut = std::size_t(line->start_index + line->length);
  } while (pango_layout_iter_next_line(it));
  pango_layout_iter_free(it);
  // Measured again on every round, because the added "…" may itself wrap onto a new line. With
  // nothing left to take away, "…" alone is kept even if it is too high.
  for (;;) {
    while (cut > 0 && std::isspace(static_cast<unsigned char>(text[cut - 1]))) --cut;
    const std::string shown = text.substr(0, cut) + "\u2026";
    pango_layout_set_text(layout, shown.c_str(), static_cast<int>(shown.size()));
    int h = 0;
    pango_layout_get_pixel_size(layout, nullptr, &h);
    if (h <= height || cut == 0) break;
    // UTF-8 continuation bytes have the form 10xxxxxx. A two-byte letter such as "č" is therefore
    // removed whole; cutting between its bytes would leave invalid text.
    do --cut;  // back to the start of the previous character
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80);
  }
  return layout;
}

// A layout of `text` no wider than `width` pixels: at the largest size, from `s.size_pt` down to
// its `kFitMin` share in half points, at which it fits on its lines as given; else at that
// smallest size, wrapped at word boundaries.
PangoLayout* width_fit_layout(cairo_t* cr, const std::string& text, const TextStyle& s, double dpi,
                              double width) {
  PangoLayout* layout = make_layout(cr, text, s, dpi);
  const double smallest = s.size_pt * kFitMin;
  // No wrap width is set yet, so the measured width is that of the longest line as written. The
  // sizes step down as in `fit_layout`.
  for (double size = s.size_pt;; size = std::max(smallest, size - 0.5)) {
    set_font(layout, s, size, dpi);
    int w = 0;
    pango_layout_get_pixel_size(layout, &w, nullptr);
    if (w <= width) return layout;
    if (size <= smallest) break;
  }
  // Words are not broken here, so a single word wider than the limit still sticks out.
  pango_layout_set_wrap(layout, PANGO_WRAP_WORD);
  pango_layout_set_width(layout, int(std::max(1.0, width) * PANGO_SCALE));
  // `make_layout` skipped the spacing if the text had no line break, but wrapping may now have
  // given it several lines.
  pango_layout_set_line_spacing(layout, float(s.line_spacing));
  return layout;
}

TextBox measure(PangoLayout* layout) {
  PangoRectangle ink, logical;
  // The logical box is used, not the ink: its height follows the font rather than the letters, so
  // "a" and "g" line up alike.
  pango_layout_get_pixel_extents(layout, &ink, &logical);
  return {double(logical.width), double(logical.height),
          double(pango_layout_get_baseline(layout)) / PANGO_SCALE};
}

// Draws the layout with its anchor at (x, y) in pixels and releases it; answers the box it took.
TextBox draw_layout(cairo_t* cr, double x, double y, PangoLayout* layout, const TextStyle& s) {
  const TextBox box = measure(layout);
  // Cairo places a layout by its top left corner, so the anchor is turned into that corner. Left
  // and top need no shift; a box 40 wide centred at x = 100 starts at 80.
  double left = x;
  if (s.ha == HAlign::center) left -= box.width / 2;
  if (s.ha == HAlign::right) left -= box.width;
  double top = y;
  if (s.va == VAlign::center) top -= box.height / 2;
  if (s.va == VAlign::baseline) top -= box.baseline;
  if (s.va == VAlign::bottom) top -= box.height;
  set_color(cr, s.color);
  cairo_move_to(cr, left, top);
  pango_cairo_show_layout(cr, layout);
  // The layout is gone after this, so callers must not touch it again.
  g_object_unref(layout);
  return box;
}

// Draws `text` with its anchor at (x, y) in pixels; answers the box it took.
TextBox draw_text(cairo_t* cr, double x, double y, const std::string& text, const TextStyle& s,
                  double dpi) {
  return draw_layout(cr, x, y, make_layout(cr, text, s, dpi), s);
}

// Measures without drawing, for labels whose place depends on their size.
TextBox text_box(cairo_t* cr, const std::string& text, const TextStyle& s, double dpi) {
  PangoLayout* layout = make_layout(cr, text, s, dpi);
  const TextBox box = measure(layout);
  g_object_unref(layout);
  return box;
}

double text_width(cairo_t* cr, const std::string& text, const TextStyle& s, double dpi) {
  return text_box(cr, text, s, dpi).width;
}

// Cairo hands over the PNG in pieces, so each call appends to the string that `png` passed as
// closure.
cairo_status_t append_bytes(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

std::string utc_format(double seconds, const std::string& format) {
  // Rounds down rather than towards zero, so half a second before 1970 falls in the second before,
  // not in the first one after.
  std::time_t t = static_cast<std::time_t>(std::floor(seconds));
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[64];
  // `strftime` answers 0 when the text does not fit the buffer, which gives an empty label.
  const std::size_t n = std::strftime(buf, sizeof buf, format.c_str(), &tm);
  return std::string(buf, n);
}

// Limits of one axis from the data range: 5 % on each side, a single value widened, no data
// giving (0, 1); with `sticky_zero` a side at exactly 0 stays there.
std::pair<double, double> limits(const Range& r, bool sticky_zero = false) {
  if (r.empty()) return {0.0, 1.0};
  double lo = r.lo, hi = r.hi;
  // Ends this close count as one value, as a span of zero would make the pixel scale divide by
  // zero. A lone 200 gives 190 to 210; a lone 0 has no size to take a share of and gets -0.05 to
  // 0.05.
  if (hi - lo <= std::max(std::fabs(lo), std::fabs(hi)) * 1e-12) {
    if (hi == 0) return {-kMargin, kMargin};
    return {lo - kMargin * std::fabs(lo), hi + kMargin * std::fabs(hi)};
  }
  // Data from 0 to 100 gives -5 to 105, or 0 to 105 with `sticky_zero`, so that bars stand on the
  // edge of the axes.
  const double pad = (hi - lo) * kMargin;
  double a = lo - pad, b = hi + pad;
  if (sticky_zero && lo == 0.0) a = 0.0;
  if (sticky_zero && hi == 0.0) b = 0.0;
  return {a, b};
}

}  // namespace

// Channels come out between 0 and 1: "#ff0000" gives red 1, green 0 and blue 0.
Rgba hex(std::string_view rgb, double alpha) {
  if (rgb.size() != 7 || rgb[0] != '#') throw std::invalid_argument("colour is not #rrggbb");
  auto byte = [&](std::size_t i) {
    const std::string part(rgb.substr(i, 2));
    std::size_t used = 0;
    const int v = std::stoi(part, &used, 16);
    // `stoi` stops at the first character that is no hex digit and would read "1g" as 1; the count
    // of characters used exposes that. With no digit at all it throws by itself.
    if (used != 2) throw std::invalid_argument("colour is not #rrggbb");
    return v / 255.0;
  };
  return {byte(1), byte(3), byte(5), alpha};
}

// ---- ticks ----

std::vector<double> nice_ticks(double lo, double hi, int max_ticks) {
  std::vector<double> out;
  // Written as a negation so that a NaN limit also ends here with no ticks.
  if (!(hi > lo) || !std::isfinite(lo) || !std::isfinite(hi)) return out;
  max_ticks = std::max(1, max_ticks);
  // Takes the smallest round step not below the raw one. For 0 to 130 with at most 6 ticks, raw is
  // 21.7 and the magnitude 10, so 10 and 20 are too small and 25 is chosen: 0, 25, up to 125. When
  // both ends are multiples of the step there is one tick more than `max_ticks`: 0 to 10 with 5
  // gives six.
  const double raw = (hi - lo) / max_ticks;
  const double mag = std::pow(10.0, std::floor(std::log10(raw)));
  double step = 10 * mag;
  for (double s : {1.0, 2.0, 2.5, 5.0, 10.0}) {
    // The small allowance keeps a rounding error in `raw` from pushing an exact match to the next
    // larger step.
    if (s * mag >= raw * (1 - 1e-9)) {
      step = s * mag;
      break;
    }
  }
  // Ticks are whole multiples of the step, computed one by one, so rounding errors do not add up
  // along the axis. The allowance keeps a tick that lies right on a limit.
  const double first = std::ceil(lo / step - 1e-9);
  const double last = std::floor(hi / step + 1e-9);
  for (double k = first; k <= last; k += 1) out.push_back(k * step);
  return out;
}

std::vector<std::string> tick_labels(const std::vector<double>& ticks) {
  // Looks for the fewest decimals at which every tick reads back as itself, and uses them for all
  // labels: 0, 2.5 and 5 become "0.0", "2.5" and "5.0". It stops at ten even if some tick is still
  // not exact.
  int decimals = 0;
  for (; decimals < 10; ++decimals) {
    bool exact = true;
    for (double t : ticks) {
      char buf[64];
      std::snprintf(buf, sizeof buf, "%.*f", decimals, t);
      const double back = std::strtod(buf, nullptr);
      if (std::fabs(back - t) > std::max(1e-9, std::fabs(t) * 1e-12)) exact = false;
    }
    if (exact) break;
  }
  std::vector<std::string> out;
  for (double t : ticks) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, t);
    std::string s = buf;
    if (s[0] == '-') {
      // Rounding up in `nice_ticks` can give a negative zero, which prints as "-0"; it loses its
      // sign.
      if (std::strtod(buf, nullptr) == 0.0) {
        s.erase(0, 1);
      } else {
        s = "\xE2\x88\x92" + s.substr(1);  // U+2212 minus sign
      }
    }
    out.push_back(s);
  }
  return out;
}

// Answers a row for each label: 0 for the upper, 1 for the lower, -1 for hidden. Only neighbours
// are compared, so the centres must be in ascending order.
std::vector<int> label_rows(const std::vector<double>& centres, const std::vector<double>& widths,
                            double gap) {
  const std::size_t n = std::min(centres.size(), widths.size());
  // Whether the labels first, first + stride, ... keep `gap` between neighbours.
  auto apart = [&](std::size_t first, std::size_t stride) {
    for (std::size_t i = first; i + stride < n; i += stride) {
      const std::size_t j = i + stride;
      if (centres[i] + widths[i] / 2 + gap > centres[j] - widths[j] / 2) return false;
    }
    return true;
  };
  std::vector<int> rows(n, 0);
  if (apart(0, 1)) return rows;
  // With two rows, labels at even and odd places must be apart only within their own row.
  if (apart(0, 2) && apart(1, 2)) {
    for (std::size_t i = 1; i < n; i += 2) rows[i] = 1;
    return rows;
  }
  // As a last resort one row keeps every k-th label: with k = 3 and seven labels, those at 0, 3
  // and 6 stay. The search ends by k = n, where just the first is left.
  std::size_t k = 2;
  while (k < n && !apart(0, k)) ++k;
  for (std::size_t i = 0; i < n; ++i) rows[i] = i % k == 0 ? 0 : -1;
  return rows;
}

// A higher rank matters more. Whole ranks are dropped from the lowest up until the remaining
// labels keep `gap`, so what stays is consistent. As in `label_rows`, the centres must be
// ascending.
std::vector<bool> ranked_labels(const std::vector<double>& centres,
                                const std::vector<double>& widths, const std::vector<int>& ranks,
                                double gap) {
  const std::size_t n = std::min({centres.size(), widths.size(), ranks.size()});
  std::vector<bool> shown(n, false);
  if (n == 0) return shown;
  auto apart = [&](const std::vector<std::size_t>& idx) {
    for (std::size_t k = 0; k + 1 < idx.size(); ++k) {
      const std::size_t i = idx[k], j = idx[k + 1];
      if (centres[i] + widths[i] / 2 + gap > centres[j] - widths[j] / 2) return false;
    }
    return true;
  };
  std::vector<int> levels(ranks.begin(), ranks.begin() + std::ptrdiff_t(n));
  std::sort(levels.begin(), levels.end());
  levels.erase(std::unique(levels.begin(), levels.end()), levels.end());
  std::vector<std::size_t> idx;
  // With ranks 2, 0, 1, 0, 2 the first round tries all five labels, the next the three of rank 1
  // or more, the last the two of rank 2.
  for (int level : levels) {
    idx.clear();
    for (std::size_t i = 0; i < n; ++i)
      if (ranks[i] >= level) idx.push_back(i);
    if (apart(idx)) break;
  }
  // `idx` holds the top rank's candidates when no rank kept its labels apart.
  std::size_t k = 1;
  // If a rank level already fitted, k = 1 passes at once and nothing more is dropped. Otherwise
  // every k-th candidate is tried, and a single one left ends the search.
  for (;; ++k) {
    std::vector<std::size_t> every;
    for (std::size_t m = 0; m < idx.size(); m += k) every.push_back(idx[m]);
    if (apart(every) || every.size() <= 1) break;
  }
  for (std::size_t m = 0; m < idx.size(); m += k) shown[idx[m]] = true;
  return shown;
}

std::vector<double> date_ticks(double lo, double hi, int max_ticks, std::string* label_format) {
  static const double kSteps[] = {60,    120,   300,   600,   900,    1800,   3600,    7200,
                                  10800, 21600, 43200, 86400, 172800, 604800, 1209600, 2592000};
  std::vector<double> out;
  if (!(hi > lo)) return out;
  max_ticks = std::max(1, max_ticks);
  // Used when even the largest step gives too many ticks; a very long range may then exceed
  // `max_ticks`.
  double step = kSteps[std::size(kSteps) - 1];
  for (double s : kSteps) {
    // Six hours with at most 5 ticks: one hour would give 6 intervals, so the step becomes two
    // hours.
    if ((hi - lo) / s <= max_ticks) {
      step = s;
      break;
    }
  }
  // Steps of a day or more fall on midnight, where a clock time would say nothing. The caller may
  // pass null if it does not need the format.
  if (label_format) *label_format = step < 86400 ? "%d.%m %H:%M" : "%d.%m";
  // Ticks are multiples of the step since 1970 in UTC, so they fall on full hours or UTC midnights
  // whatever the range begins with; weekly ones fall on Thursdays, as 1 January 1970 was one.
  for (double t = std::ceil(lo / step) * step; t <= hi; t += step) out.push_back(t);
  return out;
}

// ---- axes ----

struct Axes::Item {
  enum class Kind { line, fill, rect, hline, vspan, marker } kind = Kind::line;
  std::vector<double> xs, ys;  // line and fill points; rect: x, y, w, h in xs
  // A marker keeps its size in points here.
  double y0 = 0;               // fill level; hline y; vspan x0 / x1 in xs
  Rgba color;
  double width_pt = 1;
  Dash dash = Dash::solid;
  Marker mark = Marker::cross;
  // Areas lie under lines and markers, whatever the order in which they were added.
  int zorder() const {
    return kind == Kind::fill || kind == Kind::rect || kind == Kind::vspan ? 1 : 2;
  }
};

namespace {
std::shared_ptr<Axes::Item> new_item(Axes::Item::Kind kind, std::vector<double> xs,
                                     std::vector<double> ys) {
  auto it = std::make_shared<Axes::Item>();
  it->kind = kind;
  it->xs = std::move(xs);
  it->ys = std::move(ys);
  return it;
}
}  // namespace

// All four are shares of the figure, with `bottom` counted from its lower edge; `layout` turns
// them into pixels.
Axes::Axes(double left, double bottom, double width, double height)
    : left_(left), bottom_(bottom), width_(width), height_(height) {}

void Axes::set_xticks(std::vector<double> at, std::vector<std::string> labels) {
  fixed_xticks_.emplace(std::move(at), std::move(labels));
  // Ranks left from an earlier `set_ranked_xticks` would otherwise thin out these ticks.
  xtick_ranks_.clear();
}

// The three lists belong together by index, and `keep_ranked` reads them only as far as the
// shortest. Empty ranks make the ticks behave like plain fixed ones.
void Axes::set_ranked_xticks(std::vector<double> at, std::vector<std::string> labels,
                             std::vector<int> ranks) {
  fixed_xticks_.emplace(std::move(at), std::move(labels));
  xtick_ranks_ = std::move(ranks);
}

void Axes::plot(std::vector<double> xs, std::vector<double> ys, Rgba c, double width_pt,
                Dash dash) {
  auto it = new_item(Item::Kind::line, std::move(xs), std::move(ys));
  it->color = c;
  it->width_pt = width_pt;
  it->dash = dash;
  items_.push_back(it);
}

void Axes::fill_between(std::vector<double> xs, std::vector<double> ys, double y0, Rgba c) {
  auto it = new_item(Item::Kind::fill, std::move(xs), std::move(ys));
  it->y0 = y0;
  it->color = c;
  items_.push_back(it);
}

void Axes::rect(double x, double y, double w, double h, Rgba c) {
  // All four numbers travel in `xs`, in data units; `layout` and `paint` read them by these
  // positions.
  auto it = new_item(Item::Kind::rect, {x, y, w, h}, {});
  it->color = c;
  items_.push_back(it);
}

void Axes::bar(const std::vector<std::string>& labels, const std::vector<double>& heights,
               const std::vector<Rgba>& colors, double width) {
  std::vector<double> at;
  for (std::size_t i = 0; i < heights.size(); ++i) {
    const double h = heights[i];
    // Bar i is centred on i. A rectangle grows upwards from its y, so a bar of -3 starts at -3
    // with height 3 and ends at zero.
    rect(double(i) - width / 2, std::min(0.0, h), width, std::fabs(h),
         i < colors.size() ? colors[i] : Rgba{});
    at.push_back(double(i));
  }
  // Without this the margin would leave a gap between the bars and the edge of the axes.
  sticky_zero_y_ = true;
  set_xticks(std::move(at), labels);
}

// The level widens the vertical range so that the line stays in view, but says nothing about the
// horizontal one: axes with only such lines have no x data.
void Axes::axhline(double y, Rgba c, double width_pt, Dash dash) {
  auto it = new_item(Item::Kind::hline, {}, {});
  it->y0 = y;
  it->color = c;
  it->width_pt = width_pt;
  it->dash = dash;
  items_.push_back(it);
}

void Axes::axvspan(double x0, double x1, Rgba c) {
  auto it = new_item(Item::Kind::vspan, {x0, x1}, {});
  it->color = c;
  items_.push_back(it);
}

void Axes::marker(double x, double y, Marker m, double size_pt, Rgba c, double edge_pt) {
  auto it = new_item(Item::Kind::marker, {x}, {y});
  it->mark = m;
  it->width_pt = edge_pt;
  // The size goes into `y0` and the edge width into `width_pt`. Both are in points, so a marker
  // keeps its size whatever the data range.
  it->y0 = size_pt;
  it->color = c;
  items_.push_back(it);
}

void Axes::set_title_left(std::string text, TextStyle style) {
  title_.emplace(std::move(text), style);
}

// The position is a share of the axes box with `fy` counted from its bottom. Texts add up, while a
// new title replaces the old one.
void Axes::text(double fx, double fy, std::string text, TextStyle style) {
  texts_.emplace_back(fx, fy, std::move(text), style);
}

// Lays one axes out on the figure's pixels and paints it.
struct Axes::Painter {
  const Axes& ax;
  cairo_t* cr;
  double dpi, fig_w, fig_h;
  double px0 = 0, py0 = 0, pw = 0, ph = 0;  // the axes box in pixels (top left origin)
  double xlo = 0, xhi = 1, ylo = 0, yhi = 1;
  bool x_data = false, y_data = false;  // false: the limits are the (0, 1) of no data

  double pt(double points) const { return points * dpi / 72.0; }
  // `X` and `Y` need the box and limits from `layout`.
  double X(double x) const { return px0 + (x - xlo) / (xhi - xlo) * pw; }
  // Data grow upwards and pixels downwards: with limits 0 to 10 and a box 200 high starting at 50,
  // 10 lands on 50 and 0 on 250.
  double Y(double y) const { return py0 + ph - (y - ylo) / (yhi - ylo) * ph; }

  void layout() {
    px0 = ax.left_ * fig_w;
    pw = ax.width_ * fig_w;
    ph = ax.height_ * fig_h;
    // Turns a distance from the bottom into one from the top: bottom 0.1 and height 0.8 on 500
    // pixels start at 50.
    py0 = fig_h - (ax.bottom_ + ax.height_) * fig_h;
    Range rx, ry;
    for (const auto& it : ax.items_) {
      switch (it->kind) {
        case Item::Kind::line:
        case Item::Kind::marker:
          for (double v : it->xs) rx.add(v);
          for (double v : it->ys) ry.add(v);
          break;
        case Item::Kind::fill:
          for (double v : it->xs) rx.add(v);
          for (double v : it->ys) ry.add(v);
          ry.add(it->y0);
          break;
        case Item::Kind::rect:
          rx.add(it->xs[0]);
          rx.add(it->xs[0] + it->xs[2]);
          ry.add(it->xs[1]);
          ry.add(it->xs[1] + it->xs[3]);
          break;
        case Item::Kind::hline:
          ry.add(it->y0);
          break;
        case Item::Kind::vspan:
          rx.add(it->xs[0]);
          rx.add(it->xs[1]);
          break;
      }
    }
    // Noted before `limits`, whose (0, 1) for no data looks just like real limits afterwards.
    x_data = !rx.empty();
    y_data = !ry.empty();
    std::tie(xlo, xhi) = limits(rx);
    std::tie(ylo, yhi) = limits(ry, ax.sticky_zero_y_);
    // Keeps a nearly flat series from being blown up to full height: with a minimum of 10, limits
    // of 99 to 101 become 95 to 105.
    if (y_data && yhi - ylo < ax.min_yspan_) {
      const double mid = (ylo + yhi) / 2;
      ylo = mid - ax.min_yspan_ / 2;
      yhi = mid + ax.min_yspan_ / 2;
    }
    // The value labels left of the axes stay inside the figure: the axes give up width for them.
    if (!ax.axis_off_ && y_data) {
      double widest = 0;
      for (const std::string& label : tick_labels(nice_ticks(ylo, yhi, y_tick_count())))
        widest = std::max(widest, text_width(cr, label, {ax.tick_pt_, ax.tick_color_}, dpi));
      const double needed = widest + pt(kTickLength + kTickPad) + pt(kEdgeRoom);
      // The right edge stays put: px0 30, pw 400 and needed 50 give 50 and 380. When the labels
      // would take half of the width or more, the axes keep their place.
      if (px0 < needed && needed < px0 + pw / 2) {
        pw -= needed - px0;
        px0 = needed;
      }
    }
  }

  int y_tick_count() const {
    // One tick for every two label heights: 144 pt of height with 8 pt labels gives 9. `layout`
    // and `paint_ticks` both ask here, so the room reserved matches the labels painted.
    return std::clamp(int(std::floor(ph * 72 / dpi / (ax.tick_pt_ * 2))), 1, 9);
  }

  void paint_items() {
    // The clip keeps items inside the axes box; restoring lifts it again, since the frame, tick
    // marks and labels reach outside.
    cairo_save(cr);
    cairo_rectangle(cr, px0, py0, pw, ph);
    cairo_clip(cr);
    for (int z = 1; z <= 2; ++z) {
      for (const auto& it : ax.items_) {
        if (it->zorder() != z) continue;
        paint(*it);
      }
    }
    cairo_restore(cr);
  }

  void paint(const Item& it) {
    set_color(cr, it.color);
    switch (it.kind) {
      case Item::Kind::line: {
        if (it.xs.size() < 2) break;
        cairo_new_path(cr);
        // On a fresh path the first `cairo_line_to` only sets the starting point, so no separate
        // move is needed.
        for (std::size_t i = 0; i < it.xs.size() && i < it.ys.size(); ++i)
          cairo_line_to(cr, X(it.xs[i]), Y(it.ys[i]));
        stroke(it.width_pt, it.dash);
        break;
      }
      case Item::Kind::fill: {
        if (it.xs.size() < 2) break;
        cairo_new_path(cr);
        for (std::size_t i = 0; i < it.xs.size() && i < it.ys.size(); ++i)
          cairo_line_to(cr, X(it.xs[i]), Y(it.ys[i]));
        // From the last point down to the level, back along it to the first x and closed: this
        // makes the curve an area.
        cairo_line_to(cr, X(it.xs.back()), Y(it.y0));
        cairo_line_to(cr, X(it.xs.front()), Y(it.y0));
        cairo_close_path(cr);
        cairo_fill(cr);
        break;
      }
      case Item::Kind::rect: {
        const double x0 = X(it.xs[0]), x1 = X(it.xs[0] + it.xs[2]);
        const double y0 = Y(it.xs[1]), y1 = Y(it.xs[1] + it.xs[3]);
        // At least one pixel high, so a body of one point stays visible.
        const double top = std::min(y0, y1), h = std::max(1.0, std::fabs(y1 - y0));
        cairo_rectangle(cr, std::min(x0, x1), top, std::fabs(x1 - x0), h);
        cairo_fill(cr);
        break;
      }
      case Item::Kind::hline:
        cairo_new_path(cr);
        cairo_move_to(cr, px0, Y(it.y0));
        cairo_line_to(cr, px0 + pw, Y(it.y0));
        stroke(it.width_pt, it.dash);
        break;
      case Item::Kind::vspan: {
        const double a = X(it.xs[0]), b = X(it.xs[1]);
        cairo_rectangle(cr, std::min(a, b), py0, std::fabs(b - a), ph);
        cairo_fill(cr);
        break;
      }
      case Item::Kind::marker: {
        // `s` is half the marker's size in pixels, measured from its centre.
        const double cx = X(it.xs[0]), cy = Y(it.ys[0]), s = pt(it.y0) / 2;
        cairo_new_path(cr);
        if (it.mark == Marker::cross) {
          cairo_move_to(cr, cx - s, cy - s);
          cairo_line_to(cr, cx + s, cy + s);
          cairo_move_to(cr, cx - s, cy + s);
          cairo_line_to(cr, cx + s, cy - s);
          stroke(it.width_pt, Dash::solid);
        } else {
          // Pixels grow downwards, so with 1 the tip lies at cy - s, above the centre, and the
          // base below; -1 turns the triangle over.
          const double dir = it.mark == Marker::triangle_up ? 1 : -1;
          cairo_move_to(cr, cx, cy - dir * s);
          cairo_line_to(cr, cx - s, cy + dir * s);
          cairo_line_to(cr, cx + s, cy + dir * s);
          cairo_close_path(cr);
          cairo_fill(cr);
        }
        break;
      }
    }
  }

  // The dash pattern is scaled by the width in pixels, not points, and is reset afterwards so that
  // it does not carry over to the next stroke. Butt ends keep the gaps at full length.
  void stroke(double width_pt, Dash dash) {
    const double w = pt(width_pt);
    cairo_set_line_width(cr, w);
    set_dash(cr, dash, w);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    cairo_stroke(cr);
    set_dash(cr, Dash::solid, w);
  }

  void paint_frame() {
    if (!ax.frame_) return;
    set_color(cr, *ax.frame_);
    cairo_set_line_width(cr, pt(kFrameWidth));
    cairo_rectangle(cr, px0, py0, pw, ph);
    cairo_stroke(cr);
  }

  void paint_ticks() {
    TextStyle label{ax.tick_pt_, ax.tick_color_};
    // Horizontal axis.
    std::vector<double> xt;
    std::vector<std::string> xl;
    // Fixed ticks win over computed ones, even on axes without x data.
    if (ax.fixed_xticks_) {
      xt = ax.fixed_xticks_->first;
      xl = ax.fixed_xticks_->second;
    } else if (!x_data) {
      // Nothing drawn: the (0, 1) of no data means nothing (as dates, 1 January 1970).
    } else if (ax.date_x_) {
      std::string format;
      // A slot is 2.2 times the width of a short date, which leaves air between labels.
      const double slot = text_width(cr, "00.00", label, dpi) * 2.2;
      xt = date_ticks(xlo, xhi, std::clamp(int(pw / slot), 1, 9), &format);
      // A format longer than "%d.%m" carries the clock time and needs about double the room, so
      // the ticks are computed again with half as many slots. That may choose a larger step and
      // with it the short format.
      if (format.size() > 5)
        xt = date_ticks(xlo, xhi, std::clamp(int(pw / (slot * 2)), 1, 9), &format);
      for (double t : xt) xl.push_back(utc_format(t, format));
    } else {
      const int n = std::clamp(int(std::floor(pw * 72 / dpi / (ax.tick_pt_ * 3))), 1, 9);
      xt = nice_ticks(xlo, xhi, n);
      xl = tick_labels(xt);
    }
    // The ticks inside the axes; their labels in rows that keep them apart.
    std::vector<double> centres, widths;
    std::vector<std::string> texts;
    double row_height = 0;
    set_color(cr, ax.tick_color_);
    cairo_set_line_width(cr, pt(kTickWidth));
    // Before the loop, so that dropped candidates lose their tick mark as well as their label.
    if (!ax.xtick_ranks_.empty()) keep_ranked(xt, xl, label);
    for (std::size_t i = 0; i < xt.size(); ++i) {
      const double x = X(xt[i]);
      // Half a pixel of tolerance keeps a tick on the very edge despite rounding.
      if (x < px0 - 0.5 || x > px0 + pw + 0.5) continue;
      cairo_move_to(cr, x, py0 + ph);
      cairo_line_to(cr, x, py0 + ph + pt(kTickLength));
      cairo_stroke(cr);
      if (i < xl.size()) {
        const TextBox box = text_box(cr, xl[i], label, dpi);
        centres.push_back(x);
        widths.push_back(box.width);
        texts.push_back(xl[i]);
        // The tallest label sets how far down the second row starts.
        row_height = std::max(row_height, box.height);
      }
    }
    const std::vector<int> rows = label_rows(centres, widths, pt(kLabelGap));
    for (std::size_t i = 0; i < texts.size(); ++i) {
      // The label is hidden, but its tick mark has already been drawn.
      if (rows[i] < 0) continue;
      TextStyle s = label;
      s.ha = HAlign::center;
      s.va = VAlign::top;
      draw_text(cr, centres[i], py0 + ph + pt(kTickLength + kTickPad) + rows[i] * row_height,
                texts[i], s, dpi);
    }
    // Vertical axis (none without data).
    if (!y_data) return;
    const std::vector<double> yt = nice_ticks(ylo, yhi, y_tick_count());
    const std::vector<std::string> yl = tick_labels(yt);
    for (std::size_t i = 0; i < yt.size(); ++i) {
      const double y = Y(yt[i]);
      set_color(cr, ax.tick_color_);
      cairo_set_line_width(cr, pt(kTickWidth));
      cairo_move_to(cr, px0, y);
      cairo_line_to(cr, px0 - pt(kTickLength), y);
      cairo_stroke(cr);
      TextStyle s = label;
      s.ha = HAlign::right;
      s.va = VAlign::center;
      draw_text(cr, px0 - pt(kTickLength + kTickPad), y, yl[i], s, dpi);
    }
  }

  // Narrows the ranked candidates inside the axes to those that `ranked_labels` shows.
  void keep_ranked(std::vector<double>& xt, std::vector<std::string>& xl, const TextStyle& label) {
    std::vector<double> at, centres, widths;
    std::vector<std::string> texts;
    std::vector<int> ranks;
    // Candidates outside the box are dropped first, so they neither take room from visible labels
    // nor decide which rank is shown.
    for (std::size_t i = 0; i < xt.size() && i < xl.size() && i < ax.xtick_ranks_.size(); ++i) {
      const double x = X(xt[i]);
      if (x < px0 - 0.5 || x > px0 + pw + 0.5) continue;
      at.push_back(xt[i]);
      texts.push_back(xl[i]);
      centres.push_back(x);
      widths.push_back(text_width(cr, xl[i], label, dpi));
      ranks.push_back(ax.xtick_ranks_[i]);
    }
    const std::vector<bool> shown = ranked_labels(centres, widths, ranks, pt(kLabelGap));
    xt.clear();
    xl.clear();
    for (std::size_t i = 0; i < at.size(); ++i) {
      if (!shown[i]) continue;
      xt.push_back(at[i]);
      xl.push_back(texts[i]);
    }
  }

  void paint_texts() {
    if (ax.title_) {
      // The title's own anchors are overridden: it starts at the left edge of the axes as `layout`
      // left it, with its baseline above the box.
      TextStyle s = ax.title_->second;
      s.ha = HAlign::left;
      s.va = VAlign::baseline;
      draw_text(cr, px0, py0 - pt(kTitlePad), ax.title_->first, s, dpi);
    }
    for (const auto& [fx, fy, text, style] : ax.texts_) {
      const double x = px0 + fx * pw, y = py0 + (1 - fy) * ph;
      if (!style.fit) {
        draw_text(cr, x, y, text, style, dpi);
        continue;
      }
      // A fitted text fills the box from its anchor to the lower right corner of the axes, so the
      // anchor must be its top left. At fx 0.1 and fy 0.9 it has 90 % of the width and of the
      // height.
      TextStyle s = style;
      s.ha = HAlign::left;
      s.va = VAlign::top;
      draw_layout(cr, x, y, fit_layout(cr, text, s, dpi, px0 + pw - x, py0 + ph - y), s);
    }
  }

  void run() {
    // Has to come first: until then the box has no size. Axes switched off still show their items
    // and texts, but no background, frame or ticks.
    layout();
    if (!ax.axis_off_) {
      if (ax.background_) {
        set_color(cr, *ax.background_);
        cairo_rectangle(cr, px0, py0, pw, ph);
        cairo_fill(cr);
      }
      paint_items();
      paint_frame();
      paint_ticks();
    } else {
      paint_items();
    }
    paint_texts();
  }
};

// ---- figure ----

Figure::Figure(double width_in, double height_in, double dpi, Rgba background)
    : width_in_(width_in), height_in_(height_in), dpi_(dpi), background_(background) {}

Figure::~Figure() = default;

int Figure::width_px() const { return int(std::lround(width_in_ * dpi_)); }
int Figure::height_px() const { return int(std::lround(height_in_ * dpi_)); }

Axes& Figure::add_axes(double left, double bottom, double width, double height) {
  axes_.push_back(std::make_unique<Axes>(left, bottom, width, height));
  // The axes are held by pointer, so this reference stays valid when more are added.
  return *axes_.back();
}

// Shares of the whole figure, with `fy` counted from the bottom.
void Figure::text(double fx, double fy, std::string text, TextStyle style) {
  texts_.emplace_back(fx, fy, std::move(text), style);
}

std::string Figure::png() const {
  // Held until the bytes are returned, so figures are painted one at a time.
  std::lock_guard lock(paint_lock());
  const int w = width_px(), h = height_px();
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
  cairo_t* cr = cairo_create(surface);
  std::string bytes;
  // A surface that could not be created leaves the context in an error state; drawing is then
  // skipped and the reason reported below.
  cairo_status_t status = cairo_status(cr);
  if (status == CAIRO_STATUS_SUCCESS) {
    // The image format has no alpha, so the background is painted opaque whatever its own alpha.
    set_color(cr, Rgba{background_.r, background_.g, background_.b, 1});
    cairo_paint(cr);
    for (const auto& ax : axes_) {
      Axes::Painter p{*ax, cr, dpi_, double(w), double(h)};
      p.run();
    }
    for (const auto& [fx, fy, text, style] : texts_) {
      // `max_width` is a share of the figure's width; 0 means no limit.
      if (style.max_width > 0)
        draw_layout(cr, fx * w, (1 - fy) * h,
                    width_fit_layout(cr, text, style, dpi_, style.max_width * w), style);
      else
        draw_text(cr, fx * w, (1 - fy) * h, text, style, dpi_);
    }
    cairo_surface_flush(surface);
    // Cairo keeps the first error of a context, so one check here covers all the drawing before
    // it.
    status = cairo_status(cr);
    if (status == CAIRO_STATUS_SUCCESS)
      status = cairo_surface_write_to_png_stream(surface, append_bytes, &bytes);
  }
  // Released before the status is looked at, so a failed status does not leak them when it throws.
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
  if (status != CAIRO_STATUS_SUCCESS)
    throw std::runtime_error(std::string("cairo: ") + cairo_status_to_string(status));
  return bytes;
}

}  // namespace brontix::chart
