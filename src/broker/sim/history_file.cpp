#include "broker/sim/history_file.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>

#include "broker/sim/calendar.h"

namespace brontix::sim {

namespace {

std::vector<std::string_view> split_commas(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = line.find(',', start);
    out.push_back(line.substr(start, comma == std::string_view::npos ? comma : comma - start));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return out;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '"')) {
    s.remove_prefix(1);
  }
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '"')) {
    s.remove_suffix(1);
  }
  return s;
}

bool parse_number(std::string_view s, double& out) {
  s = trim(s);
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && ptr == s.data() + s.size() && std::isfinite(out);
}

}  // namespace

std::vector<Bar> read_m1_history(const std::filesystem::path& file, int digits) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("ne mogu da pročitam " + file.string());
  std::stringstream buf;
  buf << in.rdbuf();
  const std::string text = buf.str();
  const std::string where = file.string();

  std::string_view rest(text);
  if (rest.substr(0, 3) == "\xEF\xBB\xBF") rest.remove_prefix(3);
  auto next_line = [&rest](std::string_view& line) {
    if (rest.empty()) return false;
    const std::size_t nl = rest.find('\n');
    line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    return true;
  };

  std::string_view line;
  if (!next_line(line)) throw std::runtime_error(where + ": prazan fajl");
  const auto header = split_commas(line);
  static constexpr const char* kColumns[] = {"time",  "open",        "high",  "low",
                                             "close", "tick_volume", "spread"};
  int col[7];
  for (int i = 0; i < 7; ++i) {
    col[i] = -1;
    for (std::size_t j = 0; j < header.size(); ++j) {
      if (trim(header[j]) == kColumns[i]) col[i] = static_cast<int>(j);
    }
    if (col[i] < 0) throw std::runtime_error(where + ": nema kolonu " + kColumns[i]);
  }

  const double scale = std::pow(10.0, digits);
  std::vector<Bar> bars;
  int line_no = 1;
  while (next_line(line)) {
    ++line_no;
    if (trim(line).empty()) continue;
    const auto f = split_commas(line);
    const auto fail = [&](const char* what) {
      return std::runtime_error(where + ", red " + std::to_string(line_no) + ": " + what);
    };
    for (int c : col) {
      if (static_cast<std::size_t>(c) >= f.size()) throw fail("nedostaje vrednost");
    }
    const auto t = parse_date_time(trim(f[col[0]]));
    if (!t) throw fail("neispravno vreme");
    double v[6];
    for (int i = 1; i < 7; ++i) {
      if (!parse_number(f[col[i]], v[i - 1])) throw fail("neispravan broj");
    }
    const auto pts = [&](double price) {
      const double p = std::round(price * scale);
      if (p < 1 || p > 2e9) throw fail("cena izvan opsega");
      return static_cast<std::int32_t>(p);
    };
    Bar b;
    b.minute = static_cast<std::int32_t>(floor_div(*t, kMinute));
    b.open = pts(v[0]);
    b.high = pts(v[1]);
    b.low = pts(v[2]);
    b.close = pts(v[3]);
    b.high = std::max({b.high, b.open, b.close});
    b.low = std::min({b.low, b.open, b.close});
    b.tick_volume = static_cast<std::int32_t>(std::clamp(v[4], 0.0, 2e9));
    b.spread = static_cast<std::int32_t>(std::clamp(v[5], 0.0, 2e9));
    bars.push_back(b);
  }
  std::stable_sort(bars.begin(), bars.end(),
                   [](const Bar& a, const Bar& b) { return a.minute < b.minute; });
  bars.erase(std::unique(bars.begin(), bars.end(),
                         [](const Bar& a, const Bar& b) { return a.minute == b.minute; }),
             bars.end());
  return bars;
}

}  // namespace brontix::sim
