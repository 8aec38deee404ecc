/*
 * Keeps the simulated account on disk in two files: a small state file that is replaced whole, and
 * a log to which deals are appended, one JSON object per line. A save writes and syncs the new
 * deals first and then the state, which records how many deals and log bytes belong to it. A crash
 * in between therefore leaves the old state valid, with a surplus tail in the log that loading
 * ignores and the next append cuts off. Loading checks each field and finally compares the balance
 * with the deals.
 */
#include "broker/sim/book.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <set>
#include <stdexcept>
#include <string_view>

#include "core/json.h"

namespace brontix::sim {

namespace {

// Format 2 keeps the deals in the log; format 1 had them inside the state file and can still be
// read.
constexpr int kFormat = 2;
// Ticket counters stay far below the largest integer, so counting on never overflows.
constexpr std::int64_t kMaxTicket = 1'000'000'000'000'000;
// Money, prices and volumes beyond these are nonsense for any instrument.
constexpr double kMaxMoney = 1e15;
constexpr double kMaxPrice = 1e9;
constexpr double kMaxVolume = 1e6;
// Replayed history is moved by at most this many minutes (about 200 years).
constexpr std::int64_t kMaxShift = 200LL * 366 * 1440;
// Size limits of what is read: the state file holds no deals in the current format.
constexpr std::uint64_t kMaxStateBytes = 512ull << 20;
// 4 GiB, also the largest log length that a state file may name.
constexpr std::uint64_t kMaxLogBytes = 4096ull << 20;

// `where` is the path of the value, such as "file.positions[2].ticket", so the message leads
// straight to it.
[[noreturn]] void bad(const std::string& where, const char* what) {
  throw std::runtime_error(where + ": " + what);
}

// A null counts as present here and is then refused by the type check of the caller.
const Value& field(const Value& v, const std::string& where, const char* key) {
  if (!v.is_object()) bad(where, "nije JSON objekat");
  const auto it = v.find(key);
  if (it == v.end()) bad(where + "." + key, "nedostaje");
  return *it;
}

std::int64_t integer(const Value& v, const std::string& where, const char* key, std::int64_t lo,
                     std::int64_t hi) {
  const Value& x = field(v, where, key);
  const std::string at = where + "." + key;
  if (!x.is_number_integer()) bad(at, "nije ceo broj");
  // A value above the signed maximum would wrap when read as signed: 18446744073709551615 would
  // turn into -1 and could pass the range check below. Both bounds of that check are inclusive.
  if (x.is_number_unsigned() &&
      x.get<std::uint64_t>() >
          static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    bad(at, "je izvan opsega");
  }
  const auto n = x.get<std::int64_t>();
  if (n < lo || n > hi) bad(at, "je izvan opsega");
  return n;
}

// Whole numbers are accepted too, and both bounds are inclusive, so callers that need more than
// zero test for that themselves.
double real(const Value& v, const std::string& where, const char* key, double lo, double hi) {
  const Value& x = field(v, where, key);
  const std::string at = where + "." + key;
  if (!x.is_number() || x.is_boolean()) bad(at, "nije broj");
  const double d = x.get<double>();
  if (!std::isfinite(d)) bad(at, "nije konačan broj");
  if (d < lo || d > hi) bad(at, "je izvan opsega");
  return d;
}

std::string text(const Value& v, const std::string& where, const char* key) {
  const Value& x = field(v, where, key);
  if (!x.is_string()) bad(where + "." + key, "nije tekst");
  return x.get<std::string>();
}

// The keys must match those in position_of, which reads them back.
Value position_value(const SimPosition& p) {
  Value v = Value::object();
  v["ticket"] = p.ticket;
  v["identifier"] = p.identifier;
  v["symbol"] = p.symbol;
  v["type"] = p.type;
  v["magic"] = p.magic;
  v["volume"] = p.volume;
  v["price_open"] = p.price_open;
  v["sl"] = p.sl;
  v["tp"] = p.tp;
  v["time"] = p.time;
  v["time_update"] = p.time_update;
  v["comment"] = p.comment;
  v["swap"] = p.swap;
  return v;
}

// Rebuilds a position and refuses one that does not fit the book: its numbers must lie below the
// next order number, or a new order could get the same one, and its times must not be later than
// `now`. Three keys may be missing: time_update then equals time, the comment is empty and the
// swap zero.
SimPosition position_of(const Value& v, const std::string& where, std::int64_t now,
                        std::int64_t next_order) {
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  SimPosition p;
  p.ticket = integer(v, where, "ticket", 1, next_order - 1);
  p.identifier = integer(v, where, "identifier", 1, next_order - 1);
  p.symbol = text(v, where, "symbol");
  if (p.symbol.empty()) bad(where + ".symbol", "je prazan");
  p.type = static_cast<int>(integer(v, where, "type", 0, 1));
  p.magic = integer(v, where, "magic", kMin, kMax);
  p.volume = real(v, where, "volume", 0.0, kMaxVolume);
  // The range check above lets zero through, so it is refused here.
  if (!(p.volume > 0)) bad(where + ".volume", "nije veći od nule");
  p.price_open = real(v, where, "price_open", 0.0, kMaxPrice);
  if (!(p.price_open > 0)) bad(where + ".price_open", "nije veća od nule");
  p.sl = real(v, where, "sl", 0.0, kMaxPrice);
  p.tp = real(v, where, "tp", 0.0, kMaxPrice);
  p.time = integer(v, where, "time", 0, now);
  p.time_update = v.contains("time_update") ? integer(v, where, "time_update", 0, now) : p.time;
  p.comment = v.contains("comment") ? text(v, where, "comment") : std::string();
  p.swap = v.contains("swap") ? real(v, where, "swap", -kMaxMoney, kMaxMoney) : 0.0;
  return p;
}

Value deal_value(const TerminalDeal& d) {
  Value v = Value::object();
  v["ticket"] = d.ticket;
  v["order"] = d.order;
  v["time"] = epoch_seconds(d.time);
  v["time_msc"] = d.time_msc;
  v["type"] = d.type;
  v["entry"] = d.entry;
  v["magic"] = d.magic;
  v["position_id"] = d.position_id;
  v["volume"] = d.volume;
  v["price"] = d.price;
  v["commission"] = d.commission;
  v["swap"] = d.swap;
  v["profit"] = d.profit;
  // A missing fee is written as zero, so after loading the deal has a fee of 0.0 and no longer an
  // empty one.
  v["fee"] = d.fee.value_or(0.0);
  v["symbol"] = d.symbol;
  v["comment"] = d.comment;
  return v;
}

// Applies the same idea as for positions: the ticket must lie below next_deal, and the order and
// position numbers below next_order. Those two may be zero, for a deal that belongs to no order or
// position.
TerminalDeal deal_of(const Value& v, const std::string& where, std::int64_t now,
                     std::int64_t next_order, std::int64_t next_deal) {
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  TerminalDeal d;
  d.ticket = integer(v, where, "ticket", 1, next_deal - 1);
  d.order = integer(v, where, "order", 0, next_order - 1);
  const std::int64_t t = integer(v, where, "time", 0, now);
  d.time = server_time_from_epoch(t);
  // The milliseconds must fall in the same second as `time`: for 100 they may run from 100000 to
  // 100999. Without the key the start of the second is taken.
  d.time_msc =
      v.contains("time_msc") ? integer(v, where, "time_msc", t * 1000, t * 1000 + 999) : t * 1000;
  d.type = static_cast<int>(integer(v, where, "type", 0, 18));
  d.entry = static_cast<int>(integer(v, where, "entry", 0, 3));
  d.magic = integer(v, where, "magic", kMin, kMax);
  d.position_id = integer(v, where, "position_id", 0, next_order - 1);
  d.volume = real(v, where, "volume", 0.0, kMaxVolume);
  d.price = real(v, where, "price", 0.0, kMaxPrice);
  d.commission = real(v, where, "commission", -kMaxMoney, kMaxMoney);
  d.swap = real(v, where, "swap", -kMaxMoney, kMaxMoney);
  d.profit = real(v, where, "profit", -kMaxMoney, kMaxMoney);
  d.fee = v.contains("fee") ? real(v, where, "fee", -kMaxMoney, kMaxMoney) : 0.0;
  d.symbol = text(v, where, "symbol");
  d.comment = v.contains("comment") ? text(v, where, "comment") : std::string();
  return d;
}

// The error number is passed in, because calls made while cleaning up could change errno first.
std::string os_fault(const std::filesystem::path& file, const char* what, int err) {
  return "ne mogu da " + std::string(what) + " " + file.string() + ": " + std::strerror(err);
}

// One write may take only part of the data, so the loop goes on with the rest. An interrupted call
// is repeated, and a write that makes no progress is reported as a full disk, which also keeps the
// loop from running forever.
void write_all(int fd, std::string_view data, const std::filesystem::path& file) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw std::runtime_error(os_fault(file, "upišem", n < 0 ? errno : ENOSPC));
    data.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Closes `fd`, answering the failure of the close as well.
void close_checked(int fd, const std::filesystem::path& file) {
  // An interrupted close is not an error and is not repeated: on Linux the descriptor is already
  // released, and its number may belong to another file by then.
  if (::close(fd) != 0 && errno != EINTR)
    throw std::runtime_error(os_fault(file, "zatvorim", errno));
}

// Appends the deals not yet logged, after cutting the log back to its durable bytes. Answers the
// log's new length.
std::uint64_t append_deals(const Book& book, const std::filesystem::path& log) {
  std::string lines;
  // Starts at the first deal that no saved state covers yet.
  for (std::size_t i = book.logged; i < book.deals.size(); ++i) {
    lines += py::dumps(deal_value(book.deals[i]));
    lines += '\n';
  }
  // Opened without truncation, since the earlier deals must stay. A symbolic link is refused, and
  // a new log is readable by its owner only.
  const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) throw std::runtime_error(os_fault(log, "otvorim", errno));
  try {
    struct stat st {};
    if (::fstat(fd, &st) != 0) throw std::runtime_error(os_fault(log, "pročitam", errno));
    if (!S_ISREG(st.st_mode)) throw std::runtime_error(log.string() + ": nije običan fajl");
    // Bytes past log_bytes come from a save whose state file was never replaced. They are cut off,
    // otherwise the same deals would stand in the log twice.
    if (static_cast<std::uint64_t>(st.st_size) != book.log_bytes &&
        ::ftruncate(fd, static_cast<off_t>(book.log_bytes)) != 0) {
      throw std::runtime_error(os_fault(log, "skratim", errno));
    }
    // Truncating does not move the file position, so it is set to the end of the durable part by
    // hand.
    if (::lseek(fd, static_cast<off_t>(book.log_bytes), SEEK_SET) < 0) {
      throw std::runtime_error(os_fault(log, "pomerim", errno));
    }
    write_all(fd, lines, log);
    // The deals must be on disk before a state file that counts them is written.
    if (::fsync(fd) != 0) throw std::runtime_error(os_fault(log, "sinhronizujem", errno));
  } catch (...) {
    ::close(fd);
    throw;
  }
  close_checked(fd, log);
  return book.log_bytes + lines.size();
}

// Writes the text to a temporary file beside the target and renames it over the target. The rename
// is atomic, so the name leads either to the old content or to the complete new one. On a failure
// up to the rename the temporary file is removed and the target is untouched.
void replace_file(const std::filesystem::path& file, const std::string& text) {
  const std::filesystem::path tmp = file.string() + ".tmp";
  // A leftover temporary file (or a link planted there) is removed, so the new one is created
  // fresh, owner-only.
  if (::unlink(tmp.c_str()) != 0 && errno != ENOENT) {
    throw std::runtime_error(os_fault(tmp, "obrišem", errno));
  }
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) throw std::runtime_error(os_fault(tmp, "otvorim", errno));
  try {
    write_all(fd, text, tmp);
    // Synced before the rename; otherwise a power cut could leave the final name pointing to
    // incomplete content.
    if (::fsync(fd) != 0) throw std::runtime_error(os_fault(tmp, "sinhronizujem", errno));
  } catch (...) {
    ::close(fd);
    ::unlink(tmp.c_str());
    throw;
  }
  try {
    close_checked(fd, tmp);
  } catch (...) {
    ::unlink(tmp.c_str());
    throw;
  }
  if (::rename(tmp.c_str(), file.c_str()) != 0) {
    // Saved first, because the unlink below may overwrite errno.
    const int err = errno;
    ::unlink(tmp.c_str());
    throw std::runtime_error(os_fault(file, "zamenim", err));
  }
  // The rename itself made durable.
  const std::filesystem::path dir = file.has_parent_path() ? file.parent_path() : ".";
  const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) throw std::runtime_error(os_fault(dir, "otvorim", errno));
  const int rc = ::fsync(dfd);
  // Kept for the message, as closing the directory may change it.
  const int err = errno;
  ::close(dfd);
  if (rc != 0) throw std::runtime_error(os_fault(dir, "sinhronizujem", err));
}

// Reads at most `limit` bytes of `file` (all of it when `limit` is 0 and it is below `cap`).
std::string read_bytes(const std::filesystem::path& file, std::uint64_t limit, std::uint64_t cap) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error(os_fault(file, "pročitam", errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    throw std::runtime_error(file.string() + ": nije običan fajl");
  }
  const auto size = static_cast<std::uint64_t>(st.st_size);
  // For the log the limit is the length recorded in the state, so a surplus tail is left unread.
  // For the state file it is 0 and the whole file is taken.
  const std::uint64_t want = limit > 0 ? limit : size;
  if (want > cap || size < want) {
    ::close(fd);
    throw std::runtime_error(file.string() +
                             (size < want ? ": kraći je od očekivanog" : ": prevelik je"));
  }
  std::string out(want, '\0');
  std::size_t done = 0;
  while (done < want) {
    const ssize_t n = ::read(fd, out.data() + done, want - done);
    if (n < 0 && errno == EINTR) continue;
    // Zero means that the file ended early: it became shorter after its size was taken.
    if (n <= 0) {
      ::close(fd);
      throw std::runtime_error(file.string() + ": kraći je od očekivanog");
    }
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  return out;
}

}  // namespace

// Takes a snapshot for undo(). Positions are copied because they change in place; for the deals
// their number is enough, since they are only added at the end.
Book::Mark Book::mark() const {
  return {balance, next_order, next_deal, checked_to, positions, deals.size(), replay_shifts};
}

// Puts back the snapshot and drops the deals added after it. The logged count and log_bytes are
// not part of a mark, so a mark must not be used once a save has been made after it.
void Book::undo(const Mark& m) {
  balance = m.balance;
  next_order = m.next_order;
  next_deal = m.next_deal;
  checked_to = m.checked_to;
  positions = m.positions;
  deals.resize(m.deals);
  replay_shifts = m.replay_shifts;
}

std::filesystem::path deal_log_path(const std::filesystem::path& state_file) {
  return state_file.string() + ".deals";
}

void save_book(Book& book, const std::filesystem::path& file) {
  std::error_code ec;
  // The error is not looked at here; if the folder is missing, opening a file in it fails below
  // with its own message.
  if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path(), ec);
  const std::filesystem::path log = deal_log_path(file);
  // Without new deals the log is not touched at all and its length stays as it was.
  const std::uint64_t log_bytes =
      book.logged < book.deals.size() ? append_deals(book, log) : book.log_bytes;

  Value v = Value::object();
  v["version"] = kFormat;
  v["login"] = book.login;
  v["balance"] = book.balance;
  v["next_order"] = book.next_order;
  v["next_deal"] = book.next_deal;
  v["checked_to"] = book.checked_to;
  Value ps = Value::array();
  for (const auto& p : book.positions) ps.push_back(position_value(p));
  v["positions"] = std::move(ps);
  Value shifts = Value::object();
  for (const auto& [base, minutes] : book.replay_shifts) shifts[base] = minutes;
  v["replay_shifts"] = std::move(shifts);
  // Only the number of deals; loading compares it with the lines it finds in the log.
  v["deals"] = book.deals.size();
  v["deal_log_bytes"] = log_bytes;
  replace_file(file, py::dumps(v));
  // Updated only after the state file is in place. If anything above throws, the book still holds
  // the old values, and the next save cuts the log back and appends the same deals again.
  book.logged = book.deals.size();
  book.log_bytes = log_bytes;
}

// Answers nothing when there is no file, which means a new account; a file that exists but cannot
// be read or does not fit throws instead, so a damaged book is never silently replaced by an empty
// one here.
std::optional<Book> load_book(const std::filesystem::path& file, std::int64_t now) {
  std::error_code ec;
  // The link itself is examined, so a link that leads nowhere counts as an existing file and ends
  // in an error.
  if (!std::filesystem::exists(std::filesystem::symlink_status(file, ec))) return std::nullopt;
  const std::string where = file.filename().string();
  Value v;
  try {
    v = py::loads(read_bytes(file, 0, kMaxStateBytes));
  } catch (const std::exception& e) {
    throw std::runtime_error(where + ": " + e.what());
  }
  // A version above the current one is refused, as its layout is unknown here.
  const int version = static_cast<int>(integer(v, where, "version", 1, kFormat));
  Book b;
  b.login = integer(v, where, "login", 1, std::numeric_limits<std::int64_t>::max());
  b.balance = real(v, where, "balance", -kMaxMoney, kMaxMoney);
  // Both counters are read before the positions and deals, whose numbers are checked against them.
  b.next_order = integer(v, where, "next_order", 1, kMaxTicket);
  b.next_deal = integer(v, where, "next_deal", 1, kMaxTicket);
  b.checked_to = integer(v, where, "checked_to", 0, now);

  const Value& ps = field(v, where, "positions");
  if (!ps.is_array()) bad(where + ".positions", "nije lista");
  std::set<std::int64_t> tickets;
  for (std::size_t i = 0; i < ps.size(); ++i) {
    const std::string at = where + ".positions[" + std::to_string(i) + "]";
    b.positions.push_back(position_of(ps[i], at, now, b.next_order));
    // The insert reports a ticket already seen.
    if (!tickets.insert(b.positions.back().ticket).second) bad(at + ".ticket", "se ponavlja");
  }

  // May be missing, and then no shifts are set.
  if (v.contains("replay_shifts")) {
    const Value& shifts = v["replay_shifts"];
    if (!shifts.is_object()) bad(where + ".replay_shifts", "nije mapa");
    for (const auto& [base, _] : shifts.items()) {
      const std::int64_t m =
          integer(shifts, where + ".replay_shifts", base.c_str(), -kMaxShift, kMaxShift);
      // Whole weeks are 10080 minutes. Only such a shift leaves the weekday and the time of day of
      // the history unchanged.
      if (m % (7 * 1440) != 0) bad(where + ".replay_shifts." + base, "nije ceo broj nedelja");
      b.replay_shifts[base] = m;
    }
  }

  std::set<std::int64_t> deal_tickets;
  // Shared by both formats, so their deals pass the same checks, including the one for repeated
  // tickets.
  const auto add_deal = [&](const Value& d, const std::string& at) {
    b.deals.push_back(deal_of(d, at, now, b.next_order, b.next_deal));
    if (!deal_tickets.insert(b.deals.back().ticket).second) bad(at + ".ticket", "se ponavlja");
  };
  // Deals of the first format are not marked as logged here, so the next save can move them into
  // the log.
  if (version == 1) {
    const Value& ds = field(v, where, "deals");
    if (!ds.is_array()) bad(where + ".deals", "nije lista");
    for (std::size_t i = 0; i < ds.size(); ++i) {
      add_deal(ds[i], where + ".deals[" + std::to_string(i) + "]");
    }
  } else {
    const auto count = static_cast<std::size_t>(integer(v, where, "deals", 0, kMaxTicket));
    const auto bytes = static_cast<std::uint64_t>(
        integer(v, where, "deal_log_bytes", 0, static_cast<std::int64_t>(kMaxLogBytes)));
    const std::filesystem::path log = deal_log_path(file);
    const std::string log_where = log.filename().string();
    // With a length of zero the log is not opened, and it need not exist.
    const std::string text = bytes > 0 ? read_bytes(log, bytes, kMaxLogBytes) : std::string();
    std::string_view rest(text);
    std::size_t line = 0;
    while (!rest.empty()) {
      const std::size_t nl = rest.find('\n');
      const std::string at = log_where + ", red " + std::to_string(line + 1);
      // The recorded length must end exactly at a line end; otherwise the log and the state do not
      // belong together.
      if (nl == std::string_view::npos) bad(at, "nije završen");
      Value d;
      try {
        d = py::loads(rest.substr(0, nl));
      } catch (const std::exception& e) {
        throw std::runtime_error(at + ": " + e.what());
      }
      add_deal(d, at);
      rest.remove_prefix(nl + 1);
      ++line;
    }
    // The length alone does not prove that the log is the right one, so the number of deals must
    // agree as well.
    if (b.deals.size() != count) bad(log_where, "ne sadrži sve poslove");
    b.logged = count;
    b.log_bytes = bytes;
  }

  // The balance is what the deals booked.
  double sum = 0.0, magnitude = 0.0;
  for (const auto& d : b.deals) {
    // Everything that a deal books, costs and fee included; a missing fee counts as zero.
    const double x = d.profit + d.commission + d.swap + d.fee.value_or(0.0);
    sum += x;
    magnitude += std::fabs(x);
  }
  // Allows half a cent plus a rounding share that grows with the amounts moved: for a total of
  // 10,000,000 the limit is 0.005 + 0.01 = 0.015. The absolute amounts are used because gains and
  // losses cancel in the sum, but their rounding errors do not. With no deals the balance has to
  // be zero within half a cent.
  if (std::fabs(sum - b.balance) > 0.005 + 1e-9 * magnitude) {
    bad(where + ".balance", "se ne slaže sa poslovima");
  }
  return b;
}

}  // namespace brontix::sim
