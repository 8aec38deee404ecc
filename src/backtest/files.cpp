// Writers of the backtester's files.
#include "backtest/files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <stdexcept>

#include "backtest/history.h"
#include "core/json.h"
#include "core/py.h"

namespace brontix {

namespace fs = std::filesystem;

// Turns trades, bars and specs into text, and puts text on disk as a whole-file replacement. The
// three formatters only build and return strings; the caller hands the result to the writer, so
// formatting finishes before the target is touched. Both CSV formatters share the time and number
// formatting, which keeps their cells in one style.
void write_file_atomic(const fs::path& path, std::string_view text) {
  const fs::path tmp = path.string() + "." + std::to_string(::getpid()) + ".tmp";
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) throw std::runtime_error(path.string() + ": ne mogu da upišem fajl");
  const char* p = text.data();
  std::size_t left = text.size();
  bool ok = true;
  // write() may accept fewer bytes than asked, so the loop advances by what was taken; a signal
  // interruption (EINTR) retries the same bytes.
  while (left > 0) {
    const ssize_t w = ::write(fd, p, left);
    if (w < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    p += w;
    left -= static_cast<std::size_t>(w);
  }
  // Syncing comes before the rename, so the target name is not switched to data that has yet to
  // reach the disk.
  ok = ok && ::fsync(fd) == 0;
  // close() stands on the left so that it runs even after an earlier failure; otherwise the
  // descriptor would leak.
  ok = (::close(fd) == 0) && ok;
  if (ok && ::rename(tmp.c_str(), path.c_str()) == 0) return;
  ::unlink(tmp.c_str());
  throw std::runtime_error(path.string() + ": ne mogu da upišem fajl");
}

namespace {

void put_float(std::string& out, double x) {
  if (std::isnan(x)) return;
  out += py::repr(x);
}

}  // namespace

std::string trades_csv(const TradeTable& t) {
  std::string out;
  for (std::size_t i = 0; i < TRADE_COLUMNS.size(); ++i) out += (i ? "," : "") + TRADE_COLUMNS[i];
  for (const std::string& c : t.extra) out += "," + c;
  out += "\n";
  for (const Trade& r : t.rows) {
    out += r.symbol;
    out += ',';
    out += r.side;
    out += ',';
    out += format_time(epoch_seconds(r.entry_time));
    out += ',';
    out += format_time(epoch_seconds(r.exit_time));
    // These cells follow the order of TRADE_COLUMNS: 4 cells above, 8 here, the reason, then 3
    // more make 16.
    for (double v : {r.entry, r.exit, r.sl, r.tp, r.volume, r.pnl, r.risk_usd, r.r}) {
      out += ',';
      put_float(out, v);
    }
    out += ',';
    out += r.reason;
    for (double v : {r.hold_min, r.spread, r.atr}) {
      out += ',';
      put_float(out, v);
    }
    for (const std::string& c : t.extra) {
      // The comma is written before the name is checked, so a column with no matching field still
      // gets an empty cell and the row stays aligned.
      out += ',';
      if (c == "pnl_mult")
        put_float(out, r.pnl_mult);
      else if (c == "desk")
        out += r.desk;
    }
    out += '\n';
  }
  return out;
}

std::string m1_history_csv(const std::vector<TerminalRate>& bars) {
  std::string out = "time,open,high,low,close,tick_volume,spread\n";
  out.reserve(bars.size() * 64 + out.size());
  char buf[32];
  for (const TerminalRate& b : bars) {
    out += format_time(epoch_seconds(b.time));
    for (double v : {b.open, b.high, b.low, b.close}) {
      out += ',';
      out += py::repr(v);
    }
    for (std::int64_t v : {b.tick_volume, b.spread}) {
      out += ',';
      // A 64-bit integer needs at most 20 characters, so 32 bytes always suffice and the error
      // code is not checked.
      const auto r = std::to_chars(buf, buf + sizeof buf, v);
      out.append(buf, r.ptr);
    }
    out += '\n';
  }
  return out;
}

std::string specs_json(const Value& specs) {
  return py::dumps(specs, py::DumpOptions{1, true, std::nullopt});
}

}  // namespace brontix
