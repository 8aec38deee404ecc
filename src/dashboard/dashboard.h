#pragma once
// The dashboard: the worker's HTTP interface on 127.0.0.1. It serves the page, the state document
// and the command endpoints; requests that come through the public tunnel (they carry a proxy
// header) must present the access key, as the cookie "brontix_key" or the query parameter "key".
//
// What the dashboard needs of the worker reaches it through the journal file (the floor's
// key-value entries, queue answers and tables), the live configuration and DashboardHooks.
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/live_config.h"
#include "core/value.h"

namespace brontix {

// The agent names of the state document's agent panel, in order.
inline constexpr std::array<const char*, 13> AGENTS = {
    "scout",   "analyst", "trader",  "risk",      "exec",      "bull",    "bear",
    "scalper", "aggr",    "nonstop", "sol_trend", "sol_snipe", "sol_migr"};
// The agents of the paper-trading feature.
inline constexpr std::array<const char*, 3> SOL_AGENTS = {"sol_trend", "sol_snipe", "sol_migr"};

// What the worker provides beyond the journal and the configuration. Any member may be empty.
struct DashboardHooks {
  // The settings view of the live settings object (`Settings::snapshot()`); empty: null.
  std::function<Value()> settings_snapshot;
  // The market holiday on a UTC date ("%Y-%m-%d"), or nullopt on an ordinary day; empty: null.
  std::function<std::optional<std::string>(const std::string& date)> holiday_name;
  // The host name of the running tunnel's public address, or nullopt while no tunnel is up;
  // empty: no tunnel. Tunnelled requests may name this host in their Host header.
  std::function<std::optional<std::string>()> tunnel_host;
  // True while a command of `kind` (the queue's kind: "settings", "close", "panic", ...) would be
  // carried out: a trading floor takes it now, or will take it before anything else once it
  // trades; empty: always true. While it answers false the endpoint queues nothing and answers
  // 503 (nothing would carry the command out).
  std::function<bool(const std::string& kind)> takes_commands;
};

// `v` parsed as JSON, or `default_value` when `v` is null, not a text or not valid JSON. The
// JSON text "null" gives null.
Value _j(const Value& v, const Value& default_value = nullptr);

// The access key: DASHBOARD_KEY (trimmed) when it is set, not empty and cookie-safe ASCII; else
// the key file data/dashboard_key.txt of the application folder (trimmed); else a new key of 32
// URL-safe Base64 characters, written to that file (owner-only, flushed, renamed into place).
// A key from either source that is not cookie-safe ASCII is passed over with a warning.
// Throws std::filesystem::filesystem_error or std::runtime_error on file errors.
std::string load_key();

// True when a TCP connection to 127.0.0.1:`port` opens within 0.5 s.
bool port_in_use(int port);

// The running dashboard: the listening socket, the thread "tabla" that accepts connections and
// reads their heads, and the request threads. Destroying it stops accepting, drops the heads
// still arriving, waits for the request threads and closes the socket.
class DashboardServer {
 public:
  struct Options {
    std::string db_path;
    LiveConfig* cfg = nullptr;  // must outlive the server
    std::string key;
    int port = 8787;                    // 0 picks a free port (tests)
    std::filesystem::path web_dir;      // holds index.html, help.js, i18n.json
    std::filesystem::path reports_dir;  // data/reports
    DashboardHooks hooks;
    // Request threads at once. A head that completes while all are busy is answered 503.
    int max_connections = 32;
    // Connections whose head is still arriving (read without a request thread). A new connection
    // is read as soon as it is accepted: a complete head goes to a request thread and a closed
    // connection is let go, so neither takes a place. When one more would exceed the limit, the
    // longest-waiting connection that has sent nothing is dropped, or else the longest-waiting.
    int max_pending_heads = 512;
    // The whole request, head and body, must arrive within this time from accept; else the
    // connection is closed without an answer. Writing the answer has the same time again.
    int request_deadline_ms = 15000;
    // Seams for tests; empty members take the real behaviour.
    // Runs on "tabla" each time before it accepts the connections waiting on the socket.
    std::function<void()> before_accept;
    // Runs on a request thread after its request's thread slot is given back and before its
    // connection is closed.
    std::function<void()> before_close;
  };
  // Binds 127.0.0.1:`port` (address reuse on, port sharing never) and starts accepting. Throws
  // std::system_error when the port cannot be bound.
  explicit DashboardServer(Options opt);
  ~DashboardServer();
  DashboardServer(const DashboardServer&) = delete;
  DashboardServer& operator=(const DashboardServer&) = delete;
  int port() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Loads the key, binds 127.0.0.1:`port` and serves the dashboard for the life of the process on
// the thread "tabla". Returns the access key. Throws when the key cannot be read or written or
// the port cannot be bound.
std::string start_dashboard(const std::string& db_path, LiveConfig& cfg, int port = 8787,
                            DashboardHooks hooks = {});

}  // namespace brontix
