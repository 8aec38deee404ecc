// The request handler's frame and its GET endpoints.
#include "dashboard/handler.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "config/i18n.h"
#include "core/json.h"
#include "core/log.h"
#include "core/py.h"

namespace brontix::dashboard {
namespace {

// Answers one request: handle() checks the Host header, splits the target into path and query, and
// hands GET to do_GET() and POST to do_POST(). do_GET() applies the access rule before it looks at
// the path, and each of its branches returns after one answer. Bodies are built in memory before
// _send() writes the status line, so a failed file read or state query can still be answered with
// an error code. The Bound values outlast the request, while path_ and query_ belong to it alone.
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

bool is_token_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("!#$%&'*+-.^_`|~:").find(c) != std::string_view::npos;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

constexpr const char* kDenyGet = "Pristup odbijen. Otvori link koji ti je stigao na Telegram.";

}  // namespace

// Splits on "&" and "=" before decoding, so an escaped "%26" inside a value does not separate
// parameters. Repeated names keep their values in order: "a=1&a=2&b=&c" gives a = [1, 2] and
// neither b nor c.
Query parse_qs(std::string_view query) {
  Query out;
  while (!query.empty()) {
    const auto amp = query.find('&');
    std::string_view part = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    const auto eq = part.find('=');
    if (eq == std::string_view::npos) continue;
    std::string value = url_unquote_plus(part.substr(eq + 1));
    if (value.empty()) continue;
    out[url_unquote_plus(part.substr(0, eq))].push_back(std::move(value));
  }
  return out;
}

// One malformed part rejects the whole header, and _authorized() then falls back to the query key.
// The split is at the first "=", so a value may itself contain "=".
std::optional<std::map<std::string, std::string>> parse_cookies(std::string_view header) {
  std::map<std::string, std::string> out;
  while (!header.empty()) {
    const auto semi = header.find(';');
    std::string_view part = trim(header.substr(0, semi));
    header = semi == std::string_view::npos ? std::string_view() : header.substr(semi + 1);
    if (part.empty()) continue;
    const auto eq = part.find('=');
    if (eq == std::string_view::npos) {
      // A bare attribute word (HttpOnly, Secure) carries no value.
      for (char c : part) {
        if (!is_token_char(c)) return std::nullopt;
      }
      continue;
    }
    std::string_view name = trim(part.substr(0, eq));
    std::string_view value = trim(part.substr(eq + 1));
    if (name.empty()) return std::nullopt;
    for (char c : name) {
      if (!is_token_char(c)) return std::nullopt;
    }
    // The outer quotes must go before the check below, which refuses a quote left inside the
    // value.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
      value = value.substr(1, value.size() - 2);
    }
    for (char c : value) {
      if (c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20) return std::nullopt;
    }
    out[std::string(name)] = std::string(value);
  }
  return out;
}

bool same_secret(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // CRYPTO_memcmp reads a.size() bytes of both texts and does not stop at the first difference, so
  // the lengths must already be equal here.
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

bool Handler::_remote() const {
  for (const auto& [name, value] : req_.headers) {
    if (iequals(name, "Cf-Ray") || iequals(name, "Cf-Connecting-Ip") ||
        iequals(name, "X-Forwarded-For")) {
      return true;
    }
  }
  return false;
}

// A local request passes without a key. A tunnelled one passes on a matching cookie; a missing,
// unparsable or wrong cookie is no refusal yet, because the first "key" parameter is tried next.
// An empty parameter never matches.
bool Handler::_authorized(const Query& qs) const {
  if (!_remote()) return true;
  const std::string* cookie = req_.header("Cookie");
  if (cookie) {
    if (auto jar = parse_cookies(*cookie)) {
      auto it = jar->find("brontix_key");
      if (it != jar->end() && same_secret(it->second, b_.key)) return true;
    }
  }
  auto it = qs.find("key");
  const std::string given = it != qs.end() && !it->second.empty() ? it->second.front() : "";
  return !given.empty() && same_secret(given, b_.key);
}

// Header values are written as given, so the entries of `extra` must not contain line breaks. Head
// and body are separate writes that share the connection's one write budget.
void Handler::_send(int code, std::string_view body, std::string_view ctype, const Headers* extra) {
  std::string head = "HTTP/1.0 " + std::to_string(code) + " " + status_phrase(code) + "\r\n";
  head += "Server: brontix\r\n";
  head += "Date: " + http_date() + "\r\n";
  head += "Content-Type: " + std::string(ctype) + "\r\n";
  head += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  head += "Cache-Control: no-store\r\n";
  head += "X-Content-Type-Options: nosniff\r\n";
  head += "Referrer-Policy: no-referrer\r\n";
  if (extra) {
    for (const auto& [name, value] : *extra) head += name + ": " + value + "\r\n";
  }
  head += "\r\n";
  if (conn_.write_all(head)) conn_.write_all(body);
}

bool Handler::host_allowed() const {
  const std::string* host = nullptr;
  for (const auto& [name, value] : req_.headers) {
    if (!iequals(name, "Host")) continue;
    if (host) return false;  // two Host headers name no one server
    host = &value;
  }
  if (!host) return false;
  // The port is part of the comparison: with port 8787, "localhost:8787" passes and a bare
  // "localhost" does not. The tunnel's host below is compared with the whole header value instead.
  const std::string port = ":" + std::to_string(b_.port);
  for (const char* local : {"127.0.0.1", "localhost", "[::1]"}) {
    if (iequals(*host, local + port)) return true;
  }
  if (!_remote() || !b_.hooks.tunnel_host) return false;
  const std::optional<std::string> tunnel = b_.hooks.tunnel_host();
  return tunnel && !tunnel->empty() && iequals(*host, *tunnel);
}

void Handler::handle() {
  if (!host_allowed()) {
    _send(403, "", "text/plain");
    return;
  }
  const auto q = req_.target.find('?');
  path_ = req_.target.substr(0, q);
  query_ = q == std::string::npos ? "" : req_.target.substr(q + 1);
  if (req_.method == "GET") {
    do_GET();
  } else if (req_.method == "POST") {
    do_POST();
  } else {
    conn_.write_all(error_answer(501, "Unsupported method"));
  }
}

void Handler::send_file(const std::filesystem::path& path, std::string_view ctype,
                        const Headers& extra) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  // Streaming an empty file sets the fail bit on `ss`, not on `in`, so the check below still lets
  // an empty file go out with 200.
  if (in) ss << in.rdbuf();
  if (!in || in.bad()) {
    logger("tabla").warn("web fajl nije dostupan: {}", path.filename().string());
    _send(500, "Fajl nije dostupan.", "text/plain; charset=utf-8");
    return;
  }
  _send(200, ss.str(), ctype, &extra);
}

namespace {
// The most command rows one request for answers may name.
constexpr std::size_t kMaxIds = 50;
}  // namespace

void Handler::do_GET() {
  const Query qs = parse_qs(query_);
  if (!_authorized(qs)) {
    _send(401, tr(kDenyGet), "text/plain; charset=utf-8");  // in the interface language
    return;
  }
  Headers extra;
  // The cookie is set only on tunnelled requests that brought a key in the query, and it carries
  // the server's own key rather than the text received. Max-Age is 30 days: 30 * 24 * 3600 =
  // 2592000 seconds.
  const bool key_in_query =
      _remote() && qs.count("key") && !qs.at("key").empty() && !qs.at("key").front().empty();
  if (key_in_query) {
    extra.emplace_back("Set-Cookie", "brontix_key=" + b_.key +
                                         "; Max-Age=2592000; Path=/; HttpOnly; Secure; "
                                         "SameSite=Strict");
  }
  if (path_ == "/" || path_ == "/index.html") {
    // The redirect stores the cookie and sends the browser to "/" without the query, so the key
    // does not stay in the page's address.
    if (key_in_query) {
      extra.emplace_back("Location", "/");
      _send(303, "", "text/plain", &extra);
      return;
    }
    send_file(b_.index_path, "text/html; charset=utf-8", extra);
    return;
  }
  if (path_ == "/api/state") {
    std::string body;
    try {
      Value doc = build_state(b_.db_path, *b_.cfg->read(), b_.hooks, &b_.cache);
      py::DumpOptions opt;
      opt.ensure_ascii = false;
      body = py::dumps(doc, opt);
    } catch (const std::exception& e) {
      logger("tabla").debug("state greška: {}", e.what());
      _send(503, "{\"error\": \"bot se pokre\\u0107e\"}", "application/json");
      return;
    }
    _send(200, body, "application/json; charset=utf-8", &extra);
    return;
  }
  if (path_ == "/api/commands") {
    // The rows the page sent, by id: "?ids=4,17,18" (at most kMaxIds ids of digits).
    std::vector<std::int64_t> ids;
    const auto it = qs.find("ids");
    // The last "ids" wins here, whereas the first "key" counts for access. A missing or empty list
    // is valid and asks for no rows.
    const std::string list = it != qs.end() && !it->second.empty() ? it->second.back() : "";
    bool ok = list.size() <= 20 * kMaxIds;
    for (std::size_t at = 0; ok && at < list.size();) {
      // std::min turns npos into the end of the list for the last number. For "4,17" the first
      // pass reads [0, 1) and moves to 2, the second reads [2, 4) and moves to 5, which ends the
      // loop. "4,,5" fails on its empty middle item, while a trailing comma is accepted.
      const std::size_t end = std::min(list.find(',', at), list.size());
      const std::string_view one(list.data() + at, end - at);
      // Fifteen digits fit in 64 bits, so std::stoll below cannot throw; it runs outside the try
      // block. The size test refuses the 51st id.
      ok = !one.empty() && one.size() <= 15 && ids.size() < kMaxIds &&
           std::all_of(one.begin(), one.end(), [](char ch) { return ch >= '0' && ch <= '9'; });
      if (ok) ids.push_back(std::stoll(std::string(one)));
      at = end + 1;
    }
    if (!ok) {
      _send(400, "{\"error\": \"ids: do 50 brojeva odvojenih zarezom\"}", "application/json");
      return;
    }
    try {
      Value doc = Value::object();
      doc["commands"] = command_rows(b_.db_path, ids);
      py::DumpOptions opt;
      opt.ensure_ascii = false;
      _send(200, py::dumps(doc, opt), "application/json; charset=utf-8", &extra);
    } catch (const std::exception& e) {
      logger("tabla").debug("komande greška: {}", e.what());
      _send(503, "{\"error\": \"bot se pokre\\u0107e\"}", "application/json");
    }
    return;
  }
  if (path_.rfind("/reports/", 0) == 0) {
    // Just the text after the last slash or backslash is joined to reports_dir, so
    // "/reports/a/b.png" looks up "b.png". The path is not percent-decoded.
    const auto cut = path_.find_last_of("/\\");
    const std::string name = path_.substr(cut + 1);
    const bool acceptable = name.size() >= 4 && name.compare(name.size() - 4, 4, ".png") == 0 &&
                            name.find(':') == std::string::npos && name != "." && name != "..";
    const auto file = b_.reports_dir / name;
    std::error_code ec;
    // The error_code overload reports a failed lookup as false instead of throwing, so a missing
    // file and an unacceptable name get the same 404.
    if (acceptable && std::filesystem::is_regular_file(file, ec)) {
      std::ifstream in(file, std::ios::binary);
      std::stringstream ss;
      ss << in.rdbuf();
      if (in) {
        _send(200, ss.str(), "image/png", &extra);
        return;
      }
    }
    _send(404, "", "text/plain");
    return;
  }
  if (path_ == "/help.js") {
    send_file(b_.web_dir / "help.js", "application/javascript; charset=utf-8", extra);
    return;
  }
  if (path_ == "/i18n.json") {
    send_file(b_.web_dir / "i18n.json", "application/json; charset=utf-8", extra);
    return;
  }
  if (path_ == "/favicon.ico") {
    _send(204, "", "image/x-icon");
    return;
  }
  _send(404, "not found", "text/plain");
}

bool Handler::origin_allowed() const {
  const std::string* origin = req_.header("Origin");
  if (!origin) return true;
  const std::string port = std::to_string(b_.port);
  if (*origin == "http://127.0.0.1:" + port || *origin == "http://localhost:" + port) return true;
  if (_remote()) {
    const std::string* host = req_.header("Host");
    if (host && !host->empty() && *origin == "https://" + *host) return true;
  }
  return false;
}

}  // namespace brontix::dashboard
