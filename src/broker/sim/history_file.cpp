/*
 * Loads one-minute bars from a CSV file in a single streaming pass. The header tells which field
 * holds which column; each later line then goes through a chain of checks and either becomes a bar
 * in integer points or is counted as skipped, so a bad line never ends the read, while a bad file
 * or header throws. Bars too old for the window are dropped along the way, and sorting and removal
 * of repeated minutes wait until the end, so the lines may come in any order.
 */
#include "broker/sim/history_file.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fstream>
#include <limits>
#include <stdexcept>
#include <string>
#include <string_view>

#include "broker/sim/calendar.h"

namespace brontix::sim {

namespace {

// The fields are views into `line` and last only as long as its buffer. Empty fields are kept, so
// "a,,b" gives three and positions still match the header.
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

// from_chars takes neither blanks nor a leading plus, so both are removed first. The whole field
// must be consumed, which rejects "1.5x", and the finite test rejects "inf" and "nan", which
// from_chars does parse.
bool parse_number(std::string_view s, double& out) {
  s = trim(s);
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && ptr == s.data() + s.size() && std::isfinite(out);
}

}  // namespace

HistoryRead read_m1_history(const std::filesystem::path& file, int digits,
                            std::int64_t keep_minutes) {
  constexpr std::size_t kMaxLine = 4096;
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("ne mogu da pročitam " + file.string());
  const std::string where = file.string();

  // Lines from 1 MB chunks; a line longer than kMaxLine comes back as `too_long`.
  std::string buf, chunk(1 << 20, '\0');
  std::size_t pos = 0;
  bool eof = false;
  bool too_long = false;
  // The returned view points into `buf`, so it is valid only until the next call, which may erase
  // or refill the buffer. A last line without a newline is still returned.
  const auto next_line = [&](std::string_view& line) {
    too_long = false;
    while (true) {
      const std::size_t nl = buf.find('\n', pos);
      if (nl != std::string::npos) {
        line = std::string_view(buf).substr(pos, nl - pos);
        pos = nl + 1;
        if (line.size() > kMaxLine) too_long = true;
        return true;
      }
      if (eof) {
        if (pos >= buf.size()) return false;
        line = std::string_view(buf).substr(pos);
        pos = buf.size();
        if (line.size() > kMaxLine) too_long = true;
        return true;
      }
      // No newline within the limit means the line is already too long, so its bytes are discarded
      // chunk by chunk instead of piling up in `buf`. What follows its newline becomes the new
      // buffer.
      if (buf.size() - pos > kMaxLine) {
        // Skip the rest of an over-long line.
        buf.clear();
        pos = 0;
        while (!eof) {
          in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
          const auto n = static_cast<std::size_t>(in.gcount());
          eof = n < chunk.size();
          const std::size_t at = std::string_view(chunk.data(), n).find('\n');
          if (at != std::string_view::npos) {
            buf.assign(chunk.data() + at + 1, n - at - 1);
            break;
          }
        }
        line = std::string_view();
        too_long = true;
        return true;
      }
      // Consumed bytes go before the next chunk is added, so the buffer holds at most an
      // unfinished line of 4096 bytes plus one chunk. A read shorter than the chunk marks the end
      // of the file.
      buf.erase(0, pos);
      pos = 0;
      in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
      const auto n = static_cast<std::size_t>(in.gcount());
      eof = n < chunk.size();
      buf.append(chunk.data(), n);
    }
  };

  std::string_view line;
  if (!next_line(line) || too_long) throw std::runtime_error(where + ": prazan fajl");
  // A UTF-8 byte order mark would otherwise stick to the first column name and keep it from
  // matching.
  if (line.substr(0, 3) == "\xEF\xBB\xBF") line.remove_prefix(3);
  const auto header = split_commas(line);
  static constexpr const char* kColumns[] = {"time",  "open",        "high",  "low",
                                             "close", "tick_volume", "spread"};
  int col[7];
  for (int i = 0; i < 7; ++i) {
    col[i] = -1;
    for (std::size_t j = 0; j < header.size(); ++j) {
      // When a column name is repeated, the last one is used.
      if (trim(header[j]) == kColumns[i]) col[i] = static_cast<int>(j);
    }
    if (col[i] < 0) throw std::runtime_error(where + ": nema kolonu " + kColumns[i]);
  }

  const double scale = std::pow(10.0, digits);
  HistoryRead out;
  std::vector<Bar>& bars = out.bars;
  std::int64_t newest = std::numeric_limits<std::int64_t>::min();
  std::size_t prune_at = 1 << 16;
  const auto prune = [&] {
    // The default limit means that every bar is kept.
    if (keep_minutes == std::numeric_limits<std::int64_t>::max()) return;
    const std::int64_t oldest = newest - keep_minutes;
    std::erase_if(bars, [oldest](const Bar& b) { return b.minute < oldest; });
  };
  std::size_t line_no = 1;
  while (next_line(line)) {
    ++line_no;
    // Counts each unusable line but remembers the number and reason of the first alone.
    const auto skip = [&](const char* what) {
      if (out.skipped++ == 0) {
        out.first_skipped = line_no;
        out.first_fault = what;
      }
    };
    if (too_long) {
      skip("predugačak red");
      continue;
    }
    if (trim(line).empty()) continue;
    const auto f = split_commas(line);
    bool complete = true;
    for (int c : col) complete = complete && static_cast<std::size_t>(c) < f.size();
    if (!complete) {
      skip("nedostaje vrednost");
      continue;
    }
    const auto t = parse_date_time(trim(f[col[0]]));
    if (!t) {
      skip("neispravno vreme");
      continue;
    }
    const std::int64_t minute = floor_div(*t, kMinute);
    // Bar minutes are 32-bit. Four-digit years can pass the upper bound, which falls around the
    // year 4011, but not the lower one.
    if (minute < std::numeric_limits<std::int32_t>::min() / 2 ||
        minute > std::numeric_limits<std::int32_t>::max() / 2) {
      skip("vreme izvan opsega");
      continue;
    }
    // Slots 0 to 3 are open, high, low and close, 4 is tick volume and 5 is spread. Parsing stops
    // at the first failure, leaving later slots unset, so the line must be skipped before they are
    // read.
    double v[6];
    bool numbers = true;
    for (int i = 1; i < 7; ++i) numbers = numbers && parse_number(f[col[i]], v[i - 1]);
    if (!numbers) {
      skip("neispravan broj");
      continue;
    }
    std::int32_t px[4];
    bool prices = true;
    for (int i = 0; i < 4; ++i) {
      // With 5 digits, 1.08512 becomes 108512; rounding matters because the product may land just
      // below the whole number and the cast would truncate it. A price that rounds to 0 points is
      // refused, and 2e9 still fits in 32 bits.
      const double p = std::round(v[i] * scale);
      prices = prices && v[i] > 0 && p >= 1 && p <= 2e9;
      if (prices) px[i] = static_cast<std::int32_t>(p);
    }
    if (!prices) {
      skip("cena izvan opsega");
      continue;
    }
    Bar b;
    b.minute = static_cast<std::int32_t>(minute);
    b.open = px[0];
    b.high = px[1];
    b.low = px[2];
    b.close = px[3];
    // Compared in points, after rounding, so differences smaller than a point do not count.
    if (b.high < std::max(b.open, b.close) || b.low > std::min(b.open, b.close)) {
      skip("high i low ne obuhvataju open i close");
      continue;
    }
    // Volume and spread outside the range are clamped rather than costing the bar: -3 becomes 0.
    b.tick_volume = static_cast<std::int32_t>(std::clamp(v[4], 0.0, 2e9));
    b.spread = static_cast<std::int32_t>(std::clamp(v[5], 0.0, 2e9));
    // Only lines that passed every check move the window. With 10 minutes kept and newest at 100,
    // minute 90 stays and 89 is dropped without counting as skipped.
    newest = std::max(newest, minute);
    if (keep_minutes != std::numeric_limits<std::int64_t>::max() &&
        minute < newest - keep_minutes) {
      continue;
    }
    bars.push_back(b);
    if (bars.size() >= prune_at) {
      prune();
      // Doubling keeps the pruning scans rare: if 40000 bars survive, the next scan comes at
      // 80000.
      prune_at = std::max<std::size_t>(prune_at, bars.size() * 2);
    }
  }
  // Bars stored before `newest` last rose may have fallen out of the window since.
  prune();
  // Stability keeps repeated minutes in file order, and `unique` keeps the first of each run of
  // neighbours, so the earliest line wins.
  std::stable_sort(bars.begin(), bars.end(),
                   [](const Bar& a, const Bar& b) { return a.minute < b.minute; });
  bars.erase(std::unique(bars.begin(), bars.end(),
                         [](const Bar& a, const Bar& b) { return a.minute == b.minute; }),
             bars.end());
  return out;
}

}  // namespace brontix::sim
