#include "broker/sim/book.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "core/json.h"

namespace brontix::sim {

namespace {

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
  return v;
}

SimPosition position_of(const Value& v) {
  SimPosition p;
  p.ticket = v.at("ticket").get<std::int64_t>();
  p.identifier = v.at("identifier").get<std::int64_t>();
  p.symbol = v.at("symbol").get<std::string>();
  p.type = v.at("type").get<int>();
  p.magic = v.at("magic").get<std::int64_t>();
  p.volume = v.at("volume").get<double>();
  p.price_open = v.at("price_open").get<double>();
  p.sl = v.at("sl").get<double>();
  p.tp = v.at("tp").get<double>();
  p.time = v.at("time").get<std::int64_t>();
  p.time_update = v.value("time_update", p.time);
  p.comment = v.value("comment", std::string());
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
  v["fee"] = d.fee.value_or(0.0);
  v["symbol"] = d.symbol;
  v["comment"] = d.comment;
  return v;
}

TerminalDeal deal_of(const Value& v) {
  TerminalDeal d;
  d.ticket = v.at("ticket").get<std::int64_t>();
  d.order = v.at("order").get<std::int64_t>();
  d.time = server_time_from_epoch(v.at("time").get<std::int64_t>());
  d.time_msc = v.value("time_msc", epoch_seconds(d.time) * 1000);
  d.type = v.at("type").get<int>();
  d.entry = v.at("entry").get<int>();
  d.magic = v.at("magic").get<std::int64_t>();
  d.position_id = v.at("position_id").get<std::int64_t>();
  d.volume = v.at("volume").get<double>();
  d.price = v.at("price").get<double>();
  d.commission = v.at("commission").get<double>();
  d.swap = v.at("swap").get<double>();
  d.profit = v.at("profit").get<double>();
  d.fee = v.value("fee", 0.0);
  d.symbol = v.at("symbol").get<std::string>();
  d.comment = v.value("comment", std::string());
  return d;
}

}  // namespace

Value Book::to_value() const {
  Value v = Value::object();
  v["version"] = 1;
  v["login"] = login;
  v["balance"] = balance;
  v["next_order"] = next_order;
  v["next_deal"] = next_deal;
  v["checked_to"] = checked_to;
  Value ps = Value::array();
  for (const auto& p : positions) ps.push_back(position_value(p));
  v["positions"] = std::move(ps);
  Value ds = Value::array();
  for (const auto& d : deals) ds.push_back(deal_value(d));
  v["deals"] = std::move(ds);
  return v;
}

Book Book::from_value(const Value& v) {
  if (!v.is_object()) throw std::runtime_error("stanje simulatora nije JSON objekat");
  Book b;
  b.login = v.at("login").get<std::int64_t>();
  b.balance = v.at("balance").get<double>();
  b.next_order = v.at("next_order").get<std::int64_t>();
  b.next_deal = v.at("next_deal").get<std::int64_t>();
  b.checked_to = v.at("checked_to").get<std::int64_t>();
  for (const auto& p : v.at("positions")) b.positions.push_back(position_of(p));
  for (const auto& d : v.at("deals")) b.deals.push_back(deal_of(d));
  return b;
}

void save_book(const Book& book, const std::filesystem::path& file) {
  const std::string text = py::dumps(book.to_value());
  std::error_code ec;
  if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path(), ec);
  const std::filesystem::path tmp = file.string() + ".tmp";
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    throw std::runtime_error("ne mogu da upišem " + tmp.string() + ": " + std::strerror(errno));
  }
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int err = errno;
      ::close(fd);
      throw std::runtime_error("ne mogu da upišem " + tmp.string() + ": " + std::strerror(err));
    }
    done += static_cast<std::size_t>(n);
  }
  ::fsync(fd);
  ::close(fd);
  std::filesystem::rename(tmp, file, ec);
  if (ec) throw std::runtime_error("ne mogu da zamenim " + file.string() + ": " + ec.message());
}

std::optional<Book> load_book(const std::filesystem::path& file) {
  std::error_code ec;
  if (!std::filesystem::exists(file, ec)) return std::nullopt;
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("ne mogu da pročitam " + file.string());
  std::stringstream buf;
  buf << in.rdbuf();
  try {
    return Book::from_value(py::loads(buf.str()));
  } catch (const std::exception& e) {
    throw std::runtime_error(file.string() + ": " + e.what());
  }
}

}  // namespace brontix::sim
