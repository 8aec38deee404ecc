// The bid/ask M1 table: CSV loaders, normalisation and resampling.
#include "backtest/history.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <limits>
#include <memory>
#include <numeric>
#include <stdexcept>
#include <thread>

#include "core/errors.h"

namespace brontix {

namespace fs = std::filesystem;
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Runs fn(k) for k in [0, n): k >= 1 on threads of their own, 0 on the caller's; the first
// error in k order is thrown after all have ended.
template <class F>
void for_parts(std::size_t n, const F& fn) {
  std::vector<std::exception_ptr> errors(n);
  auto guarded = [&](std::size_t k) {
    try {
      fn(k);
    } catch (...) {
      errors[k] = std::current_exception();
    }
  };
  std::vector<std::thread> pool;
  for (std::size_t k = 1; k < n; ++k) pool.emplace_back(guarded, k);
  if (n) guarded(0);
  for (auto& th : pool) th.join();
  for (const auto& e : errors)
    if (e) std::rethrow_exception(e);
}

// A file's bytes, mapped read-only for the life of the object: the page cache is read in place,
// with no copy and no fresh memory to clear. History files are replaced whole (written beside and
// renamed), never rewritten in place, so the mapping stays valid while it is read. An empty file
// maps nothing and reads as no bytes.
class FileBytes {
 public:
  explicit FileBytes(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      if (fd >= 0) ::close(fd);
      throw std::runtime_error(path.string() + ": ne mogu da pročitam fajl");
    }
    size_ = static_cast<std::size_t>(st.st_size);
    if (size_ > 0) {
      void* p = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
      if (p == MAP_FAILED) {
        ::close(fd);
        throw std::runtime_error(path.string() + ": ne mogu da pročitam fajl");
      }
      data_ = static_cast<const char*>(p);
    }
    ::close(fd);
  }
  FileBytes(const FileBytes&) = delete;
  FileBytes& operator=(const FileBytes&) = delete;
  ~FileBytes() {
    if (data_) ::munmap(const_cast<char*>(data_), size_);
  }
  std::string_view view() const { return {data_ ? data_ : "", size_}; }

 private:
  const char* data_ = nullptr;
  std::size_t size_ = 0;
};

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  if (s.size() >= 2 && s.front() == '"' && s.back() == '"') s = s.substr(1, s.size() - 2);
  return s;
}

// A plain decimal of at most 15 digits ("-2646.67", "25"): the digits read as a whole number and
// divided once by a power of ten. Both are exact in a double and the division rounds correctly,
// so the result is the one from_chars gives. False, with `out` untouched, for any other form.
bool plain_decimal(std::string_view s, double& out) {
  static constexpr double kPow10[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                      1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
  const char* p = s.data();
  const char* const e = p + s.size();
  const bool neg = p < e && *p == '-';
  p += neg;
  std::uint64_t m = 0;
  int whole = 0, frac = 0;
  for (; p < e && *p >= '0' && *p <= '9'; ++p, ++whole) m = m * 10 + static_cast<unsigned>(*p - '0');
  if (p < e && *p == '.') {
    for (++p; p < e && *p >= '0' && *p <= '9'; ++p, ++frac)
      m = m * 10 + static_cast<unsigned>(*p - '0');
    if (frac == 0) return false;
  }
  if (p != e || whole == 0 || whole + frac > 15) return false;
  const double v = static_cast<double>(m) / kPow10[frac];
  out = neg ? -v : v;
  return true;
}

// A whole text as a 64-bit float; empty gives NaN. False when it is not a number.
bool parse_number(std::string_view s, double& out) {
  s = trim(s);
  if (s.empty()) {
    out = kNaN;
    return true;
  }
  if (plain_decimal(s, out)) return true;
  if (s.front() == '+') s.remove_prefix(1);
  const auto r = std::from_chars(s.data(), s.data() + s.size(), out);
  return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

bool blank(std::string_view s) { return s.find_first_not_of(" \t\r\n") == std::string_view::npos; }

[[noreturn]] void fail_empty(const fs::path& path) {
  throw std::runtime_error(path.string() + ": fajl je prazan");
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
  explicit CsvFile(const fs::path& path) : path_(path), bytes_(path), text_(bytes_.view()) {
    if (blank(text_.starts_with("\xEF\xBB\xBF") ? text_.substr(3) : text_)) fail_empty(path);
    const std::size_t nl = text_.find('\n');
    header_ = split_header(text_.substr(0, nl));
    body_ = nl == std::string::npos ? text_.size() : nl + 1;
  }

  // Index of the column `name`; throws naming the file and the column when it is missing.
  std::size_t column(std::string_view name) const {
    for (std::size_t i = 0; i < header_.size(); ++i)
      if (header_[i] == name) return i;
    throw std::runtime_error(path_.string() + ": nema kolone '" + std::string(name) + "'");
  }

  // The data lines cut into at most `parts` ranges of whole lines, in file order.
  std::vector<std::pair<const char*, const char*>> chunks(std::size_t parts) const {
    const char* p = text_.data() + body_;
    const char* end = text_.data() + text_.size();
    std::vector<std::pair<const char*, const char*>> out;
    const std::size_t size = static_cast<std::size_t>(end - p);
    parts = std::max<std::size_t>(1, std::min(parts, size / (1 << 20)));
    for (std::size_t k = 1; k <= parts && p < end; ++k) {
      const char* cut = k == parts ? end : text_.data() + body_ + size * k / parts;
      if (cut < p) cut = p;
      if (cut < end) {
        const char* nl = static_cast<const char*>(std::memchr(cut, '\n', end - cut));
        cut = nl ? nl + 1 : end;
      }
      out.emplace_back(p, cut);
      p = cut;
    }
    return out;
  }

  // Calls f(line start, fields) per non-blank line of [p, end); `fields` holds the first
  // `width` fields of the line (missing ones empty).
  template <class F>
  void rows(const char* p, const char* end, std::size_t width, F&& f) const {
    std::vector<std::string_view> fields(width);
    while (p < end) {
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
      const char* line = p;
      std::string_view whole(p, le - p);
      p = nl ? nl + 1 : end;
      if (trim(whole).empty()) continue;
      f(line, fields);
    }
  }

  // Fails naming the file, the line number of `line` and the column.
  [[noreturn]] void fail(const char* line, std::string_view col, std::string_view kind) const {
    const std::size_t n = static_cast<std::size_t>(std::count(text_.data(), line, '\n')) + 1;
    fail(n, col, kind);
  }
  [[noreturn]] void fail(std::size_t line, std::string_view col, std::string_view kind) const {
    throw std::runtime_error(path_.string() + ": red " + std::to_string(line) + ", kolona '" +
                             std::string(col) + "': " + std::string(kind));
  }

 private:
  fs::path path_;
  FileBytes bytes_;
  std::string_view text_;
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

ServerTime parse_time_or_fail(const CsvFile& f, const char* line, std::string_view col,
                              std::string_view s) {
  std::int64_t t = 0;
  if (!parse_time(trim(s), t)) f.fail(line, col, "vreme nije čitljivo");
  return server_time_from_epoch(t);
}

double number_or_fail(const CsvFile& f, const char* line, std::string_view col,
                      std::string_view s) {
  double v = 0.0;
  if (!parse_number(s, v)) f.fail(line, col, "nije broj");
  return v;
}

// The median of v[0..n) (mean of the two middle values for an even count; the values are
// reordered); NaN for none.
double median_of(double* v, std::size_t n) {
  if (n == 0) return kNaN;
  if (n == 1) return v[0];
  const std::size_t mid = n / 2;
  if (n <= 24) {
    for (std::size_t i = 1; i < n; ++i) {
      const double x = v[i];
      std::size_t j = i;
      for (; j > 0 && v[j - 1] > x; --j) v[j] = v[j - 1];
      v[j] = x;
    }
    return n % 2 ? v[mid] : (v[mid - 1] + v[mid]) / 2.0;
  }
  std::nth_element(v, v + mid, v + n);
  const double hi = v[mid];
  if (n % 2) return hi;
  const double lo = *std::max_element(v, v + mid);
  return (lo + hi) / 2.0;
}

double median_of(std::vector<double>& v) { return median_of(v.data(), v.size()); }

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

void M1Table::reserve(std::size_t n) {
  time.reserve(n);
  for (auto* c : {&bo, &bh, &bl, &bc, &ao, &ah, &al, &ac}) c->reserve(n);
}

M1View M1Table::view() const { return {time, bo, bh, bl, bc, ao, ah, al, ac}; }

std::vector<std::string> csv_header(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error(path.string() + ": ne mogu da pročitam fajl");
  std::string line;
  std::getline(in, line);
  std::vector<std::string> names = split_header(line);
  if (names.size() == 1 && blank(names.front())) {
    // No header: the file is empty when nothing but blank lines follow.
    char c;
    while (in.get(c))
      if (!blank(std::string_view(&c, 1))) return names;
    fail_empty(path);
  }
  return names;
}

namespace {

// Where one part of a file writes its rows: the first K price columns of the table from the
// part's first row on.
template <int K>
struct RowSink {
  ServerTime* time;
  double* col[K];
  std::size_t n = 0;
  void push(ServerTime t, const double (&v)[K]) {
    time[n] = t;
    for (int k = 0; k < K; ++k) col[k][n] = v[k];
    ++n;
  }
};

// The rows of a CSV file parsed straight into the time column and the first K price columns of
// one table (bo, bh, bl, bc, ao, ...; the others stay empty): `per_line(line, fields, sink)` writes
// one row. A file of several megabytes is parsed in parts on several threads, each writing its
// own rows (the columns are sized, not cleared, beforehand); a smaller one on the caller's thread
// alone. The table is then normalised.
template <int K, class PerLine>
M1Table parse_table(const CsvFile& f, std::size_t width, const PerLine& per_line) {
  const unsigned hw = std::max(1u, std::thread::hardware_concurrency());
  const auto parts = f.chunks(std::min(hw, 8u));
  const std::size_t np = parts.size();
  // Lines per part (an upper bound of its rows: blank lines write none).
  std::vector<std::size_t> lines(np), first(np + 1, 0), wrote(np, 0);
  auto count_lines = [&](std::size_t k) {
    const auto [p, end] = parts[k];
    lines[k] =
        static_cast<std::size_t>(std::count(p, end, '\n')) + (end > p && end[-1] != '\n' ? 1 : 0);
  };
  M1Table out;
  Column<double>* all[8] = {&out.bo, &out.bh, &out.bl, &out.bc, &out.ao, &out.ah, &out.al, &out.ac};
  auto parse = [&](std::size_t k) {
    RowSink<K> sink{out.time.data() + first[k], {}, 0};
    for (int c = 0; c < K; ++c) sink.col[c] = all[c]->data() + first[k];
    f.rows(parts[k].first, parts[k].second, width,
           [&](const char* l, const std::vector<std::string_view>& v) { per_line(l, v, sink); });
    wrote[k] = sink.n;
  };
  if (np <= 1) {
    for (std::size_t k = 0; k < np; ++k) count_lines(k);
  } else {
    for_parts(np, count_lines);
  }
  for (std::size_t k = 0; k < np; ++k) first[k + 1] = first[k] + lines[k];
  out.time.resize(first[np]);
  for (int c = 0; c < K; ++c) all[c]->resize(first[np]);
  if (np <= 1) {
    for (std::size_t k = 0; k < np; ++k) parse(k);
  } else {
    for_parts(np, parse);
  }
  // Close the room left by blank lines.
  std::size_t at = np ? wrote[0] : 0;
  for (std::size_t k = 1; k < np; ++k) {
    if (at != first[k]) {
      std::copy_n(out.time.begin() + first[k], wrote[k], out.time.begin() + at);
      for (int c = 0; c < K; ++c)
        std::copy_n(all[c]->begin() + first[k], wrote[k], all[c]->begin() + at);
    }
    at += wrote[k];
  }
  out.time.resize(at);
  for (int c = 0; c < K; ++c) all[c]->resize(at);
  _finish(out);
  return out;
}

// The fields of one M1 history file line: time, bid open, high, low, close and the spread in
// points.
struct Mt5Columns {
  std::size_t it, io, ih, il, ic, is, width;
  explicit Mt5Columns(const CsvFile& f)
      : it(f.column("time")),
        io(f.column("open")),
        ih(f.column("high")),
        il(f.column("low")),
        ic(f.column("close")),
        is(f.column("spread")),
        width(std::max({it, io, ih, il, ic, is}) + 1) {}
};

}  // namespace

Mt5Rows read_mt5_export(const fs::path& path) {
  const CsvFile f(path);
  const Mt5Columns m(f);
  // The spread in points rides in the open-ask column until the table is normalised.
  M1Table t = parse_table<5>(f, m.width, [&](const char* line, const auto& v, RowSink<5>& sink) {
    const ServerTime time = parse_time_or_fail(f, line, "time", v[m.it]);
    const double s = number_or_fail(f, line, "spread", v[m.is]);
    const double o = number_or_fail(f, line, "open", v[m.io]);
    const double h = number_or_fail(f, line, "high", v[m.ih]);
    const double l = number_or_fail(f, line, "low", v[m.il]);
    const double c = number_or_fail(f, line, "close", v[m.ic]);
    sink.push(time, {o, h, l, c, s});
  });
  Mt5Rows out;
  out.spread = std::move(t.ao);
  t.ao = {};
  out.bid = std::move(t);
  return out;
}

M1Table price_mt5_asks(const Mt5Rows& rows, double point) {
  const M1Table& b = rows.bid;
  const std::size_t n = b.size();
  M1Table out;
  const double* sp = rows.spread.data();
  const Column<double>* bid[4] = {&b.bo, &b.bh, &b.bl, &b.bc};
  Column<double>* ask[4] = {&out.ao, &out.ah, &out.al, &out.ac};
  for (int k = 0; k < 4; ++k) {
    ask[k]->resize(n);
    const double* src = bid[k]->data();
    double* dst = ask[k]->data();
    for (std::size_t i = 0; i < n; ++i) dst[i] = src[i] + sp[i] * point;
  }
  return out;
}

M1Table price_mt5_export(const Mt5Rows& rows, double point) {
  M1Table out = price_mt5_asks(rows, point);
  const M1Table& b = rows.bid;
  out.time = b.time;
  out.bo = b.bo;
  out.bh = b.bh;
  out.bl = b.bl;
  out.bc = b.bc;
  return out;
}

M1Table load_mt5_export(const fs::path& path, double point) {
  const CsvFile f(path);
  const Mt5Columns m(f);
  return parse_table<8>(f, m.width, [&](const char* line, const auto& v, RowSink<8>& sink) {
    const ServerTime time = parse_time_or_fail(f, line, "time", v[m.it]);
    const double s = number_or_fail(f, line, "spread", v[m.is]) * point;
    const double o = number_or_fail(f, line, "open", v[m.io]);
    const double h = number_or_fail(f, line, "high", v[m.ih]);
    const double l = number_or_fail(f, line, "low", v[m.il]);
    const double c = number_or_fail(f, line, "close", v[m.ic]);
    sink.push(time, {o, h, l, c, o + s, h + s, l + s, c + s});
  });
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
  return parse_table<8>(f, width, [&](const char* line, const auto& v, RowSink<8>& t) {
    const ServerTime time = parse_time_or_fail(f, line, "timestamp", v[it]);
    double p[8];
    for (int k = 0; k < 8; ++k) p[k] = number_or_fail(f, line, kNames[k], v[idx[k]]);
    t.push(time, p);
  });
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
  return parse_table<8>(f, width, [&](const char* line, const auto& v, RowSink<8>& t) {
    const ServerTime ts = parse_time_or_fail(f, line, time_col, v[it]);
    const std::int64_t sec = epoch_seconds(ts);
    const std::int64_t sod = ((sec % 86400) + 86400) % 86400;
    const double h = by_hour[sod / 3600] / 2;
    const double o = number_or_fail(f, line, "open", v[io]);
    const double hi = number_or_fail(f, line, "high", v[ih]);
    const double l = number_or_fail(f, line, "low", v[il]);
    const double c = number_or_fail(f, line, "close", v[ic]);
    t.push(ts, {o - h, hi - h, l - h, c - h, o + h, hi + h, l + h, c + h});
  });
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
  out.time.resize(keep.size());
  for (std::size_t k = 0; k < keep.size(); ++k) out.time[k] = t.time[keep[k]];
  Column<double> M1Table::*cols[] = {&M1Table::bo, &M1Table::bh, &M1Table::bl, &M1Table::bc,
                                     &M1Table::ao, &M1Table::ah, &M1Table::al, &M1Table::ac};
  for (auto c : cols) {
    if ((t.*c).size() != n) continue;  // a column the loader leaves empty stays empty
    (out.*c).resize(keep.size());
    for (std::size_t k = 0; k < keep.size(); ++k) (out.*c)[k] = (t.*c)[keep[k]];
  }
  t = std::move(out);
}

namespace {

// One pass over the minutes: per bucket the first/max/min/last bid prices and the count of bid
// closes; with kSpread also the median ask-bid close distance, without it only whether the
// bucket has any such distance (the rule that drops a bucket is the same either way).
template <bool kSpread>
void resample_into(const M1View& m1, std::string_view tf, BarTable& out,
                   std::vector<double>* spread_out, std::vector<std::int64_t>* bars_out) {
  const std::int64_t step = std::int64_t{tf_minutes(tf)} * 60;
  const std::size_t n = m1.size();
  if (n == 0) return;
  const std::int64_t t0 = epoch_seconds(m1.time[0]);
  const std::int64_t origin = (t0 >= 0 ? t0 : t0 - 86399) / 86400 * 86400;
  // At most one bar per row and per bucket between the first row's and the last row's.
  const std::int64_t t1 = epoch_seconds(m1.time[n - 1]);
  const std::size_t guess =
      std::min(n, static_cast<std::size_t>((t1 - origin) / step - (t0 - origin) / step + 1));
  out.time.reserve(guess);
  for (auto* c : {&out.open, &out.high, &out.low, &out.close}) c->reserve(guess);
  if constexpr (kSpread) {
    spread_out->reserve(guess);
    bars_out->reserve(guess);
  }
  // The spreads of one bucket: as many as the bucket has rows, which may exceed its minutes
  // when rows lie less than a minute apart.
  std::vector<double> spreads;
  const ServerTime* tm = m1.time.data();
  const double *bo = m1.bo.data(), *bh = m1.bh.data(), *bl = m1.bl.data(), *bc = m1.bc.data(),
               *ac = m1.ac.data();
  constexpr double kInf = std::numeric_limits<double>::infinity();
  std::size_t i = 0;
  while (i < n) {
    const std::int64_t b = (epoch_seconds(tm[i]) - origin) / step;
    const ServerTime bucket_end = server_time_from_epoch(origin + (b + 1) * step);
    // NaN-skipping aggregates without branches: max/min keep their left side when the right
    // is NaN; the open is the first value that is not NaN, the close the last.
    double o = kNaN, h = -kInf, l = kInf, c = kNaN;
    std::int64_t count = 0;
    std::size_t ns = 0;
    if constexpr (kSpread) {
      std::size_t end = i;
      while (end < n && tm[end] < bucket_end) ++end;
      if (spreads.size() < end - i) spreads.resize(end - i);
    }
    for (; i < n && tm[i] < bucket_end; ++i) {
      o = std::isnan(o) ? bo[i] : o;
      h = std::max(h, bh[i]);
      l = std::min(l, bl[i]);
      const double cl = bc[i];
      const bool has_close = !std::isnan(cl);
      c = has_close ? cl : c;
      count += has_close;
      const double sp = ac[i] - cl;
      if constexpr (kSpread) {
        spreads[ns] = sp;
        ns += !std::isnan(sp);
      } else {
        ns |= !std::isnan(sp);
      }
    }
    double sp = kNaN;
    if constexpr (kSpread) {
      sp = median_of(spreads.data(), ns);
    }
    if (std::isnan(o) || h == -kInf || l == kInf || std::isnan(c) || ns == 0 || count <= 0)
      continue;
    out.time.push_back(server_time_from_epoch(origin + b * step));
    out.open.push_back(o);
    out.high.push_back(h);
    out.low.push_back(l);
    out.close.push_back(c);
    if constexpr (kSpread) {
      spread_out->push_back(sp);
      bars_out->push_back(count);
    }
  }
}

}  // namespace

ResampledTable resample(const M1View& m1, std::string_view tf) {
  ResampledTable out;
  resample_into<true>(m1, tf, out.table, &out.spread, &out.bars);
  return out;
}

BarTable resample_bars(const M1View& m1, std::string_view tf) {
  BarTable out;
  resample_into<false>(m1, tf, out, nullptr, nullptr);
  return out;
}

BarTable frame_bars(const M1View& m1, std::string_view tf) {
  if (tf != "M1") return resample_bars(m1, tf);
  BarTable b;
  b.time.assign(m1.time.begin(), m1.time.end());
  b.open.assign(m1.bo.begin(), m1.bo.end());
  b.high.assign(m1.bh.begin(), m1.bh.end());
  b.low.assign(m1.bl.begin(), m1.bl.end());
  b.close.assign(m1.bc.begin(), m1.bc.end());
  return b;
}

}  // namespace brontix
