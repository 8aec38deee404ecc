// The command endpoints: each turns one user action into one row of the journal's command queue.
#include <SQLiteCpp/Exception.h>
#include <sqlite3.h>

#include <cmath>
#include <limits>
#include <optional>
#include <system_error>

#include "core/json.h"
#include "core/log.h"
#include "core/py.h"
#include "dashboard/handler.h"
#include "journal/journal.h"

namespace brontix::dashboard {
namespace {

constexpr std::size_t kMaxBody = 20000;

// A refused field or body: answered 400, nothing written.
struct BadRequest {};

// A whole number: integers as they are, numbers with a fraction truncated toward zero, true and
// false as 1 and 0, texts of a decimal whole number. Non-finite numbers and values outside the
// signed 64-bit range are refused.
std::int64_t whole(const Value& v) {
  if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
  if (v.is_number_unsigned()) {
    if (v.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) throw BadRequest{};
    return static_cast<std::int64_t>(v.get<std::uint64_t>());
  }
  if (v.is_number_integer()) return v.get<std::int64_t>();
  if (v.is_number_float()) {
    const double d = std::trunc(v.get<double>());
    if (!std::isfinite(d) || d < -9223372036854775808.0 || d >= 9223372036854775808.0) {
      throw BadRequest{};
    }
    return static_cast<std::int64_t>(d);
  }
  if (v.is_string()) {
    try {
      return py::to_int(v.get<std::string>());
    } catch (...) {
      throw BadRequest{};
    }
  }
  throw BadRequest{};
}

// A finite number: JSON numbers, true and false as 1.0 and 0.0, texts of a decimal number.
double number(const Value& v) {
  double d = 0.0;
  if (v.is_boolean()) {
    d = v.get<bool>() ? 1.0 : 0.0;
  } else if (v.is_number()) {
    d = v.get<double>();
  } else if (v.is_string()) {
    auto parsed = py::try_float(v.get<std::string>());
    if (!parsed) throw BadRequest{};
    d = *parsed;
  } else {
    throw BadRequest{};
  }
  if (!std::isfinite(d)) throw BadRequest{};
  return d;
}

const Value* field(const Value& body, const char* name) {
  auto it = body.find(name);
  return it == body.end() ? nullptr : &*it;
}

std::int64_t required_whole(const Value& body, const char* name) {
  const Value* v = field(body, name);
  if (!v) throw BadRequest{};
  return whole(*v);
}

// The field, or `def` when its truth value is false.
Value or_default(const Value& body, const char* name, Value def) {
  const Value* v = field(body, name);
  return v && py::truthy(*v) ? *v : def;
}

std::string payload_text(const Value& v) {
  py::DumpOptions opt;
  opt.ensure_ascii = false;
  return py::dumps(v, opt);
}

bool is_command_path(const std::string& p) {
  static const char* paths[] = {"/api/close",    "/api/closeall", "/api/panic", "/api/pause",
                                "/api/settings", "/api/profile",  "/api/exit",  "/api/protect",
                                "/api/lock",     "/api/alert",    "/api/chart"};
  for (const char* x : paths) {
    if (p == x) return true;
  }
  return false;
}

// The share of a close as the event names it: "celu" for the whole, else the percentage.
std::string share_text(double fraction) {
  if (fraction == 1.0) return "celu";
  return std::to_string(static_cast<std::int64_t>(std::trunc(fraction * 100.0))) + "%";
}

// True when `e` says that the disk is full: SQLite's "database or disk is full", or a file
// system call that found no space.
bool disk_full(const std::exception& e) {
  if (const auto* db = dynamic_cast<const SQLite::Exception*>(&e)) {
    return (db->getErrorCode() & 0xff) == SQLITE_FULL;
  }
  if (const auto* sys = dynamic_cast<const std::system_error*>(&e)) {
    return sys->code() == std::errc::no_space_on_device;
  }
  return false;
}

}  // namespace

void Handler::do_POST() {
  const Query qs = parse_qs(query_);
  if (!_authorized(qs)) {
    _send(401, "Pristup odbijen.", "text/plain; charset=utf-8");
    return;
  }
  if (!origin_allowed()) {
    _send(403, "Pristup odbijen.", "text/plain; charset=utf-8");
    return;
  }
  if (!is_command_path(path_)) {
    _send(404, "", "text/plain");
    return;
  }
  static constexpr const char* kBad = "{\"error\": \"neispravan zahtev\"}";
  // Length: absent or empty means 0; anything but a whole number from 0 to the limit is refused.
  std::int64_t length = 0;
  if (const std::string* h = req_.header("Content-Length"); h && !h->empty()) {
    try {
      length = py::to_int(*h);
    } catch (...) {
      _send(400, kBad, "application/json");
      return;
    }
  }
  if (length < 0 || length > static_cast<std::int64_t>(kMaxBody)) {
    _send(400, kBad, "application/json");
    return;
  }
  std::string raw;
  if (!conn_.read_exact(static_cast<std::size_t>(length), raw)) return;  // the client went away
  Value body;
  try {
    body = raw.empty() ? Value::object() : py::loads(raw);
  } catch (...) {
    _send(400, kBad, "application/json");
    return;
  }
  if (!body.is_object()) {
    _send(400, kBad, "application/json");
    return;
  }

  // Fields are read and checked before the journal is opened: a refusal writes nothing.
  std::string kind;
  std::int64_t ticket = 0;
  double fraction = 1.0;
  std::optional<std::string> payload;
  bool close_event = false;
  try {
    if (path_ == "/api/close") {
      ticket = required_whole(body, "ticket");
      const Value* f = field(body, "fraction");
      fraction = f ? number(*f) : 1.0;
      if (!(fraction > 0.0 && fraction <= 1.0)) throw BadRequest{};
      kind = "close";
      close_event = true;
    } else if (path_ == "/api/closeall") {
      kind = "closeall";
    } else if (path_ == "/api/panic") {
      kind = "panic";
    } else if (path_ == "/api/pause") {
      kind = "settings";
      const Value* p = field(body, "paused");
      Value fields = Value::object();
      fields["paused"] = p != nullptr && py::truthy(*p);
      payload = payload_text(Value{{"fields", fields}});
    } else if (path_ == "/api/settings") {
      Value fields = or_default(body, "fields", Value::object());
      Value desks = or_default(body, "desks", Value::object());
      if (!fields.is_object() || !desks.is_object()) throw BadRequest{};
      const Value* profile = field(body, "profile");
      Value p = Value::object();
      p["fields"] = std::move(fields);
      p["desks"] = std::move(desks);
      p["profile"] = profile ? *profile : Value(nullptr);
      kind = "settings";
      payload = payload_text(p);
    } else if (path_ == "/api/profile") {
      Value name = or_default(body, "name", "");
      if (!name.is_string()) throw BadRequest{};
      const std::string n = py::lower(name.get<std::string>());
      if (n != "mirno" && n != "umereno" && n != "agresivno") throw BadRequest{};
      Value p = Value::object();
      p["fields"] = {{"onboarded", true}};
      p["desks"] = Value::object();
      p["profile"] = n;
      kind = "settings";
      payload = payload_text(p);
    } else if (path_ == "/api/exit") {
      ticket = required_whole(body, "ticket");
      Value p = Value::object();
      for (const char* k : {"target", "on", "min", "step"}) {
        const double x = number(or_default(body, k, 0));
        if (x < 0.0) throw BadRequest{};
        p[k] = x;
      }
      kind = "exit";
      payload = payload_text(p);
    } else if (path_ == "/api/protect") {
      ticket = required_whole(body, "ticket");
      kind = "protect";
    } else if (path_ == "/api/lock") {
      const double usd = number(or_default(body, "usd", 0));
      if (!(usd > 0.0)) throw BadRequest{};
      ticket = required_whole(body, "ticket");
      kind = "lock";
      payload = payload_text(Value{{"usd", usd}});
    } else if (path_ == "/api/alert") {
      const std::int64_t id = required_whole(body, "id");
      Value action = or_default(body, "action", "ignore");
      const std::string act =
          py::cut(action.is_string() ? action.get<std::string>() : py::str(action), 12);
      ticket = whole(or_default(body, "ticket", 0));
      const Value* usd = field(body, "usd");
      Value p = Value::object();
      p["id"] = id;
      p["action"] = act;
      p["ticket"] = ticket;
      p["usd"] = usd ? *usd : Value(nullptr);
      kind = "alert";
      payload = payload_text(p);
    } else if (path_ == "/api/chart") {
      ticket = required_whole(body, "ticket");
      kind = "chart";
    }
  } catch (const BadRequest&) {
    _send(400, kBad, "application/json");
    return;
  } catch (const std::exception&) {
    _send(400, kBad, "application/json");
    return;
  }

  if (b_.hooks.takes_commands && !b_.hooks.takes_commands(kind)) {
    _send(503, "{\"error\": \"trgovanje nije pokrenuto – komanda nije primljena\"}",
          "application/json");
    return;
  }

  std::int64_t id = 0;
  try {
    Journal journal(b_.db_path);
    if (close_event) {
      id = journal.add_command_with_event(kind, ticket, fraction, payload, "system", "cmd",
                                          "Zahtev sa table: zatvori " + share_text(fraction) +
                                              " poziciju #" + std::to_string(ticket) + ".");
    } else {
      id = journal.add_command(kind, ticket, fraction, payload);
    }
  } catch (const std::exception& e) {
    // A journal refusing every request (locked, disk full) is one warning per run of it.
    b_.refused.write(spdlog::level::warn, "command",
                     std::string("komanda nije upisana: ") + e.what());
    if (disk_full(e)) {
      _send(503, "{\"error\": \"dnevnik se ne može upisati: disk je pun\"}", "application/json");
    } else {
      _send(503, "{\"error\": \"bot nije dostupan\"}", "application/json");
    }
    return;
  }
  b_.refused.end("command");
  _send(200, "{\"ok\": true, \"id\": " + std::to_string(id) + "}", "application/json");
}

}  // namespace brontix::dashboard
