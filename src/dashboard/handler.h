#pragma once
// The dashboard's request handler: access rule, answer writer, GET and POST endpoints. One
// Handler serves one request on its connection's thread. Internal to the dashboard.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/live_config.h"
#include "core/log.h"
#include "dashboard/dashboard.h"
#include "dashboard/http_conn.h"
#include "dashboard/state.h"

namespace brontix::dashboard {

using Query = std::map<std::string, std::vector<std::string>>;
using Headers = std::vector<std::pair<std::string, std::string>>;

// The values bound to one server's handler; never replaced while it serves (the cache and the
// refusal log guard their own state).
struct Bound {
  std::string db_path;
  LiveConfig* cfg = nullptr;
  std::string key;
  std::filesystem::path index_path;
  std::filesystem::path web_dir;
  std::filesystem::path reports_dir;
  DashboardHooks hooks;
  int port = 0;
  StateCache cache;
  RepeatLog refused{"tabla"};  // commands the journal refused: one warning per run of a failure
};

// The query's parameters (percent-decoded, "+" as a blank; parameters without a value left out).
Query parse_qs(std::string_view query);
// The cookies of a "Cookie" header, the last of a repeated name winning; nullopt when the header
// cannot be parsed.
std::optional<std::map<std::string, std::string>> parse_cookies(std::string_view header);
// Compares two texts in time that depends on their lengths only.
bool same_secret(std::string_view a, std::string_view b);

class Handler {
 public:
  Handler(Bound& bound, const Request& req, Conn& conn) : b_(bound), req_(req), conn_(conn) {}

  // Answers 403 with no body when the Host header does not name this server; otherwise
  // dispatches GET and POST, and any other method gets 501 from the layer.
  void handle();

  // True when the request has exactly one Host header and it names this server: the loopback
  // address or "localhost" with the server's port, or, for a tunnelled request, the running
  // tunnel's host. This keeps pages of other sites whose names resolve to the loopback address
  // (DNS rebinding) from reading the dashboard.
  bool host_allowed() const;

  // True when the request came through the tunnel (it carries a proxy header).
  bool _remote() const;
  // The access rule.
  bool _authorized(const Query& qs) const;
  // Writes the whole answer; a broken connection is ignored.
  void _send(int code, std::string_view body, std::string_view ctype,
             const Headers* extra = nullptr);

  void do_GET();
  void do_POST();

 private:
  // True when a POST's Origin header is absent or names this server.
  bool origin_allowed() const;
  // Serves a file of the web folder, or 500 when it cannot be read.
  void send_file(const std::filesystem::path& path, std::string_view ctype, const Headers& extra);

  Bound& b_;
  const Request& req_;
  Conn& conn_;
  std::string path_;
  std::string query_;
};

}  // namespace brontix::dashboard
