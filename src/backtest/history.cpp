// The bid/ask M1 table: CSV loaders, normalisation and resampling.
#include "backtest/history.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <numeric>
#include <sstream>
#include <stdexcept>

#include "core/errors.h"

namespace brontix {

namespace fs = std::filesystem;
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

std::string read_whole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error(path.string() + ": ne mogu da pročitam fajl");
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) throw std::runtime_error(path.string() + ": ne mogu da pročitam fajl");
  return std::move(ss).str();
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  if (s.size() >= 2 && s.front() == '"' && s.back() == '"') s = s.substr(1, s.size() - 2);
  return s;
}

// A whole text as a 64-bit float; empty gives NaN. False when it is not a number.
bool parse_number(std::string_view s, double& out) {
  s = trim(s);
  if (s.empty()) {
    out = kNaN;
    return true;
  }
  if (s.front() == '+') s.remove_prefix(1);
  const auto r = std::from_chars(s.data(), s.data() + s.size(), out);
  return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

std::vector<std::string> split_header(std::string_view line) {
  std::vector<std::string> names;
  std::size_t pos = 0;
  while (true) {
    const std::size_t c = line.find(',', pos);
    names.emplace_back(trim(line.substr(pos, c == std::string_view::npos ? line.npos : c - pos)));
    if (c == std::string_view::npos) break;
    pos = c + 1;
  }
  if (!names.empty() && names.front().starts_with("\xEF\xBB\xBF")) names.front().erase(0, 3);
  return names;
}

// A CSV file read whole: the header's names and one pass over the data lines.
class CsvFile {
 public:
  explicit CsvFile(const fs::path& path) : path_(path), text_(read_whole(path)) {
    const std::size_t nl = text_.find('\n');
    header_ = split_header(std::string_view(text_).substr(0, nl));
    body_ = nl == std::string::npos ? text_.size() : nl + 1;
  }

  // Index of the column `name`; throws naming the file and the column when it is missing.
  std::size_t column(std::string_view name) const {
    for (std::size_t i = 0; i < header_.size(); ++i)
      if (header_[i] == name) return i;
    throw std::runtime_error(path_.string() + ": nema kolone '" + std::string(name) + "'");
  }

  // Calls f(line_number, fields) per non-blank data line; `fields` holds the first `width`
  // fields of the line (missing ones empty).
  template <class F>
  void rows(std::size_t width, F&& f) const {
    std::vector<std::string_view> fields(width);
    const char* p = text_.data() + body_;
    const char* end = text_.data() + text_.size();
    std::size_t line_no = 1;
    while (p < end) {
      ++line_no;
      const char* nl = static_cast<const char*>(std::memchr(p, '\n', end - p));
      const char* le = nl ? nl : end;
      const char* q = p;
      std::size_t k = 0;
      for (; k < width && q <= le; ++k) {
        const char* c = static_cast<const char*>(std::memchr(q, ',', le - q));
        const char* fe = c ? c : le;
        fields[k] = std::string_view(q, fe - q);
        q = fe + 1;
      }
      for (; k < width; ++k) fields[k] = {};
      std::string_view whole(p, le - p);
      p = nl ? nl + 1 : end;
      if (trim(whole).empty()) continue;
      f(line_no, fields);
    }
  }

  std::size_t approx_rows() const {
    return static_cast<std::size_t>(std::count(text_.begin() + body_, text_.end(), '\n')) + 1;
  }
  [[noreturn]] void fail(std::size_t line, std::string_view col, std::string_view kind) const {
    throw std::runtime_error(path_.string() + ": red " + std::to_string(line) + ", kolona '" +
                             std::string(col) + "': " + std::string(kind));
  }

 private:
  fs::path path_;
  std::string text_;
  std::vector<std::string> header_;
  std::size_t body_ = 0;
};

bool digits(std::string_view s, std::size_t pos, std::size_t n, int& out) {
  if (pos + n > s.size()) return false;
  int v = 0;
  for (std::size_t i = pos; i < pos + n; ++i) {
    const char c = s[i];
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  out = v;
  return true;
}

ServerTime parse_time_or_fail(const CsvFile& f, std::size_t line, std::string_view col,
                              std::string_view s) {
  std::int64_t t = 0;
  if (!parse_time(trim(s), t)) f.fail(line, col, "vreme nije čitljivo");
  return server_time_from_epoch(t);
}

double number_or_fail(const CsvFile& f, std::size_t line, std::string_view col,
                      std::string_view s) {
  double v = 0.0;
  if (!parse_number(s, v)) f.fail(line, col, "nije broj");
  return v;
}

double median_of(std::vector<double>& v) {
  const std::size_t n = v.size();
  if (n == 0) return kNaN;
  if (n == 1) return v[0];
  const std::size_t mid = n / 2;
  std::nth_element(v.begin(), v.begin() + mid, v.end());
  const double hi = v[mid];
  if (n % 2) return hi;
  const double lo = *std::max_element(v.begin(), v.begin() + mid);
  return (lo + hi) / 2.0;
}

}  // namespace

// ---- dates ----
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) noexcept {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void civil_from_days(std::int64_t z, int& y, unsigned& m, unsigned& d) noexcept {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y = static_cast<int>(yoe + era * 400 + (m <= 2));
}

bool parse_time(std::string_view s, std::int64_t& out) noexcept {
  int y, mo, d, h = 0, mi = 0, se = 0;
  if (!digits(s, 0, 4, y) || s.size() < 10 || s[4] != '-' || !digits(s, 5, 2, mo) || s[7] != '-' ||
      !digits(s, 8, 2, d))
    return false;
  std::size_t pos = 10;
  if (pos < s.size()) {
    if ((s[pos] != ' ' && s[pos] != 'T') || !digits(s, pos + 1, 2, h) || pos + 3 >= s.size() ||
        s[pos + 3] != ':' || !digits(s, pos + 4, 2, mi))
      return false;
    pos += 6;
    if (pos < s.size()) {
      if (s[pos] != ':' || !digits(s, pos + 1, 2, se)) return false;
      pos += 3;
      if (pos < s.size()) {
        if (s[pos] != '.' || pos + 1 == s.size()) return false;
        for (std::size_t i = pos + 1; i < s.size(); ++i)
          if (s[i] < '0' || s[i] > '9') return false;
      }
    }
  }
  static constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (mo < 1 || mo > 12 || d < 1 || d > kDays[mo - 1] || h > 23 || mi > 59 || se > 59) return false;
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  if (mo == 2 && d == 29 && !leap) return false;
  out = days_from_civil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d)) * 86400 + h * 3600 +
        mi * 60 + se;
  return true;
}

std::string format_time(std::int64_t seconds) {
  const std::int64_t days = (seconds >= 0 ? seconds : seconds - 86399) / 86400;
  const std::int64_t sod = seconds - days * 86400;
  int y;
  unsigned m, d;
  civil_from_days(days, y, m, d);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u %02d:%02d:%02d", y, m, d,
                static_cast<int>(sod / 3600), static_cast<int>(sod / 60 % 60),
                static_cast<int>(sod % 60));
  return buf;
}

// ---- tables ----
M1View M1View::slice(std::size_t from, std::size_t to) const {
  const std::size_t n = to - from;
  return {time.subspan(from, n), bo.subspan(from, n), bh.subspan(from, n),
          bl.subspan(from, n),   bc.subspan(from, n), ao.subspan(from, n),
          ah.subspan(from, n),   al.subspan(from, n), ac.subspan(from, n)};
}

void M1Table::resize(std::size_t n) {
  time.resize(n);
  for (auto* c : {&bo, &bh, &bl, &bc, &ao, &ah, &al, &ac}) c->resize(n);
}

M1View M1Table::view() const { return {time, bo, bh, bl, bc, ao, ah, al, ac}; }

std::vector<std::string> csv_header(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error(path.string() + ": ne mogu da pročitam fajl");
  std::string line;
  std::getline(in, line);
  return split_header(line);
}

M1Table load_mt5_export(const fs::path& path, double point) {
  const CsvFile f(path);
  const std::size_t it = f.column("time"), io = f.column("open"), ih = f.column("high"),
                    il = f.column("low"), ic = f.column("close"), is = f.column("spread");
  const std::size_t width = std::max({it, io, ih, il, ic, is}) + 1;
  M1Table t;
  t.time.reserve(f.approx_rows());
  for (auto* c : {&t.bo, &t.bh, &t.bl, &t.bc, &t.ao, &t.ah, &t.al, &t.ac})
    c->reserve(f.approx_rows());
  f.rows(width, [&](std::size_t line, const std::vector<std::string_view>& v) {
    t.time.push_back(parse_time_or_fail(f, line, "time", v[it]));
    const double s = number_or_fail(f, line, "spread", v[is]) * point;
    const double o = number_or_fail(f, line, "open", v[io]);
    const double h = number_or_fail(f, line, "high", v[ih]);
    const double l = number_or_fail(f, line, "low", v[il]);
    const double c = number_or_fail(f, line, "close", v[ic]);
    t.bo.push_back(o);
    t.bh.push_back(h);
    t.bl.push_back(l);
    t.bc.push_back(c);
    t.ao.push_back(o + s);
    t.ah.push_back(h + s);
    t.al.push_back(l + s);
    t.ac.push_back(c + s);
  });
  _finish(t);
  return t;
}

M1Table load_dukascopy(const fs::path& path) {
  const CsvFile f(path);
  static constexpr std::string_view kNames[] = {"open_bid", "high_bid", "low_bid", "close_bid",
                                                "open_ask", "high_ask", "low_ask", "close_ask"};
  const std::size_t it = f.column("timestamp");
  std::size_t idx[8];
  std::size_t width = it + 1;
  for (int k = 0; k < 8; ++k) {
    idx[k] = f.column(kNames[k]);
    width = std::max(width, idx[k] + 1);
  }
  M1Table t;
  std::vector<double>* cols[8] = {&t.bo, &t.bh, &t.bl, &t.bc, &t.ao, &t.ah, &t.al, &t.ac};
  t.time.reserve(f.approx_rows());
  for (auto* c : cols) c->reserve(f.approx_rows());
  f.rows(width, [&](std::size_t line, const std::vector<std::string_view>& v) {
    t.time.push_back(parse_time_or_fail(f, line, "timestamp", v[it]));
    for (int k = 0; k < 8; ++k) cols[k]->push_back(number_or_fail(f, line, kNames[k], v[idx[k]]));
  });
  _finish(t);
  return t;
}

M1Table load_mid(const fs::path& path, const MidSpread& spread, std::string_view time_col) {
  const CsvFile f(path);
  const std::size_t it = f.column(time_col), io = f.column("open"), ih = f.column("high"),
                    il = f.column("low"), ic = f.column("close");
  const std::size_t width = std::max({it, io, ih, il, ic}) + 1;
  // Spread per hour of day.
  double by_hour[24];
  if (const double* one = std::get_if<double>(&spread)) {
    std::fill(std::begin(by_hour), std::end(by_hour), *one);
  } else {
    const auto& m = std::get<std::map<int, double>>(spread);
    std::vector<double> vals;
    for (const auto& [h, v] : m) vals.push_back(v);
    const double med = median_of(vals);
    for (int h = 0; h < 24; ++h) {
      const auto e = m.find(h);
      by_hour[h] = e == m.end() ? med : e->second;
    }
  }
  M1Table t;
  f.rows(width, [&](std::size_t line, const std::vector<std::string_view>& v) {
    const ServerTime ts = parse_time_or_fail(f, line, time_col, v[it]);
    const std::int64_t sec = epoch_seconds(ts);
    const std::int64_t sod = ((sec % 86400) + 86400) % 86400;
    const double h = by_hour[sod / 3600] / 2;
    t.time.push_back(ts);
    const double o = number_or_fail(f, line, "open", v[io]);
    const double hi = number_or_fail(f, line, "high", v[ih]);
    const double l = number_or_fail(f, line, "low", v[il]);
    const double c = number_or_fail(f, line, "close", v[ic]);
    t.bo.push_back(o - h);
    t.bh.push_back(hi - h);
    t.bl.push_back(l - h);
    t.bc.push_back(c - h);
    t.ao.push_back(o + h);
    t.ah.push_back(hi + h);
    t.al.push_back(l + h);
    t.ac.push_back(c + h);
  });
  _finish(t);
  return t;
}

void _finish(M1Table& t) {
  const std::size_t n = t.time.size();
  bool ordered = true;
  for (std::size_t i = 1; i < n && ordered; ++i) ordered = t.time[i - 1] < t.time[i];
  if (ordered) return;
  std::vector<std::size_t> idx(n);
  std::iota(idx.begin(), idx.end(), 0);
  std::stable_sort(idx.begin(), idx.end(),
                   [&](std::size_t a, std::size_t b) { return t.time[a] < t.time[b]; });
  std::vector<std::size_t> keep;
  keep.reserve(n);
  for (std::size_t k = 0; k < n; ++k)
    if (keep.empty() || t.time[keep.back()] != t.time[idx[k]]) keep.push_back(idx[k]);
  M1Table out;
  out.resize(keep.size());
  for (std::size_t k = 0; k < keep.size(); ++k) out.time[k] = t.time[keep[k]];
  std::vector<double> M1Table::*cols[] = {&M1Table::bo, &M1Table::bh, &M1Table::bl, &M1Table::bc,
                                          &M1Table::ao, &M1Table::ah, &M1Table::al, &M1Table::ac};
  for (auto c : cols)
    for (std::size_t k = 0; k < keep.size(); ++k) (out.*c)[k] = (t.*c)[keep[k]];
  t = std::move(out);
}

ResampledTable resample(const M1View& m1, std::string_view tf) {
  const std::int64_t step = std::int64_t{tf_minutes(tf)} * 60;
  ResampledTable out;
  const std::size_t n = m1.size();
  if (n == 0) return out;
  const std::int64_t t0 = epoch_seconds(m1.time[0]);
  const std::int64_t origin = (t0 >= 0 ? t0 : t0 - 86399) / 86400 * 86400;
  const std::size_t guess = n / static_cast<std::size_t>(step / 60) + 2;
  out.table.time.reserve(guess);
  for (auto* c : {&out.table.open, &out.table.high, &out.table.low, &out.table.close, &out.spread})
    c->reserve(guess);
  out.bars.reserve(guess);
  std::vector<double> spreads;
  spreads.reserve(static_cast<std::size_t>(step / 60));
  const ServerTime* tm = m1.time.data();
  std::size_t i = 0;
  while (i < n) {
    const std::int64_t b = (epoch_seconds(tm[i]) - origin) / step;
    const std::int64_t bucket_end = origin + (b + 1) * step;
    double o = kNaN, h = kNaN, l = kNaN, c = kNaN;
    std::int64_t count = 0;
    spreads.clear();
    for (; i < n && epoch_seconds(tm[i]) < bucket_end; ++i) {
      if (std::isnan(o)) o = m1.bo[i];
      const double hi = m1.bh[i], lo = m1.bl[i], cl = m1.bc[i];
      if (!std::isnan(hi) && !(hi <= h)) h = hi;
      if (!std::isnan(lo) && !(lo >= l)) l = lo;
      if (!std::isnan(cl)) {
        c = cl;
        ++count;
      }
      const double s = m1.ac[i] - cl;
      if (!std::isnan(s)) spreads.push_back(s);
    }
    const double sp = median_of(spreads);
    if (std::isnan(o) || std::isnan(h) || std::isnan(l) || std::isnan(c) || std::isnan(sp) ||
        count <= 0)
      continue;
    out.table.time.push_back(server_time_from_epoch(origin + b * step));
    out.table.open.push_back(o);
    out.table.high.push_back(h);
    out.table.low.push_back(l);
    out.table.close.push_back(c);
    out.spread.push_back(sp);
    out.bars.push_back(count);
  }
  return out;
}

}  // namespace brontix
