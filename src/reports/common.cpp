/*
 * Builds trade captions from journal values, shortens UTF-8 text and puts finished report bytes on
 * disk. The caption path reads each trade field with a null fall-back, turns numbers into doubles
 * through `num` and formats the result with `signed_shown`. Both text cutters step by code points,
 * so valid multi-byte characters stay whole.
 */
#include "reports/common.h"

#include <algorithm>
#include <vector>

#include "backtest/files.h"
#include "core/app_root.h"
#include "core/log.h"
#include "core/py.h"
#include "reports/reports.h"

namespace brontix {

spdlog::logger& report_log() { return logger("izvestaj"); }

std::filesystem::path reports_dir() { return root() / "data" / "reports"; }

namespace reports_detail {

double num(const Value& v) {
  if (v.is_null()) return 0.0;
  if (v.is_string() && v.get<std::string>().empty()) return 0.0;
  return py::to_float(v);
}

std::string side_word(const Value& side) {
  return side.is_string() && side.get<std::string>() == "buy" ? "KUPI" : "PRODAJ";
}

std::string drop_chars(std::string_view s, std::size_t n) {
  std::size_t i = 0;
  while (n > 0 && i < s.size()) {
    // Step over the lead byte, then its continuation bytes (10xxxxxx); an `n` past the end leaves
    // an empty text.
    ++i;
    while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
    --n;
  }
  return std::string(s.substr(i));
}

std::string signed_shown(double x, int decimals) {
  std::string text = py::signed_fixed(x, decimals);
  // Tests the rounded text, not `x`: -0.004 at two decimals is not zero but prints as "-0.00".
  if (text.find_first_not_of("+-0.") == std::string::npos) text.erase(0, 1);
  return text;
}

std::string cut_at_word(std::string_view text, std::size_t n) {
  std::vector<std::size_t> starts;  // byte offset of every code point
  for (std::size_t i = 0; i < text.size(); ++i)
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) starts.push_back(i);
  if (starts.size() <= n) return std::string(text);
  if (n == 0) return "";
  // The text up to code point n - 1 leaves room for the mark; cut at the last blank in it.
  const std::size_t limit = starts[n - 1];
  std::size_t end = limit;
  // The search includes the byte at `limit`, so a blank right there counts: "buy gold now" gives
  // "buy gold…" for n = 9 but "buy…" for n = 8.
  const std::size_t blank = text.substr(0, limit + 1).find_last_of(' ');
  if (blank != std::string_view::npos && blank > 0) end = blank;
  while (end > 0 && (text[end - 1] == ' ' || text[end - 1] == ',' || text[end - 1] == ';')) --end;
  // Only blanks and separators came before the cut; cut at `limit` so that more than the mark
  // remains.
  if (end == 0) end = limit;
  return std::string(text.substr(0, end)) + "\u2026";
}

std::string trade_caption(const Value& trade, int digits, const std::string& timeframe) {
  auto field = [&](const char* key) {
    return trade.is_object() ? trade.value(key, Value()) : Value();
  };
  auto price = [&](const char* key) { return py::fixed(num(field(key)), std::max(0, digits)); };
  std::string caption = py::str(field("symbol")) + " " + side_word(field("side")) + " " +
                        py::repr(num(field("volume"))) + " lot · ulaz " + price("entry");
  if (num(field("sl")) != 0) caption += " · SL " + price("sl");
  if (num(field("tp")) != 0) caption += " · TP " + price("tp");
  // `closed_at` decides, not the profit, so a trade closed at break-even still shows "0.00$".
  if (py::truthy(field("closed_at")))
    caption += " · rezultat " + signed_shown(num(field("profit")), 2) + "$";
  else
    caption += " · pozicija otvorena";
  return caption + " · " + timeframe;
}

void write_report_file(const std::filesystem::path& dir, const std::string& name,
                       std::string_view bytes) {
  std::filesystem::create_directories(dir);
  write_file_atomic(dir / name, bytes);
}

}  // namespace reports_detail
}  // namespace brontix
