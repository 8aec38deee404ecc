// The daily statistics publication.
#include <spdlog/spdlog.h>

#include <chrono>
#include <cmath>

#include "broker/mt5_client.h"
#include "config/keys.h"
#include "core/http.h"
#include "core/json.h"
#include "core/py.h"
#include "journal/journal.h"
#include "reports/common.h"
#include "reports/reports.h"

namespace brontix {

namespace {

// Gathers account figures and closed-trade statistics into one JSON document and posts it to the
// configured statistics server. The settings and the address are checked first, so a disabled or
// refused publication returns before the terminal or the journal is touched. After that, one try
// block covers the terminal read, the journal queries and the request, and a failure in any of
// them ends the pass with a debug line.
constexpr std::chrono::seconds kTimeout{20};

// True when the address is https, or http to a loopback host (127.0.0.0/8, localhost, [::1]),
// so the shared secret never crosses a network in the clear.
bool secret_may_travel(const std::string& url) {
  const std::string lower = py::lower(url);
  if (lower.rfind("https://", 0) == 0) return true;
  if (lower.rfind("http://", 0) != 0) return false;
  std::string host = lower.substr(7);
  host = host.substr(0, host.find_first_of("/?#"));
  if (const auto at = host.rfind('@'); at != std::string::npos) host = host.substr(at + 1);
  // Must precede the cut at the first colon, which would leave only `[` of an IPv6 literal.
  if (host.rfind("[::1]", 0) == 0) return true;
  host = host.substr(0, host.find(':'));
  return host == "localhost" || host.rfind("127.", 0) == 0;
}

}  // namespace

void publish_stats(Journal& journal, const Value& cfg, MT5Client& mt, const Clock& clock) {
  const bool enabled = get_bool(cfg, {"public_stats", "enabled"}, false);
  std::string server = public_stats_server(cfg);
  const std::string secret = public_stats_secret(cfg);
  if (!enabled || server.empty() || secret.empty()) return;
  while (!server.empty() && server.back() == '/') server.pop_back();
  if (!secret_may_travel(server)) {
    report_log().warn(
        "publish_stats: adresa servera statistike nije https – tajna se ne šalje, preskačem");
    return;
  }
  try {
    const auto account = mt.account();
    if (!account) throw std::runtime_error("MT5 nije dao podatke o nalogu");
    // The columns are read by position below, so their order matters. Without closed trades the
    // aggregate still yields a row: the sums are 0 and MIN is null. A trade with a null profit
    // counts in the total but in neither wins, gross profit nor gross loss.
    const auto totals = journal._one(
        "SELECT COUNT(*), COALESCE(SUM(profit),0), COALESCE(SUM(CASE WHEN profit>0 THEN 1 ELSE 0 "
        "END),0), COALESCE(SUM(CASE WHEN profit>0 THEN profit ELSE 0 END),0), "
        "COALESCE(SUM(CASE WHEN profit<=0 THEN -profit ELSE 0 END),0), MIN(opened_at) FROM "
        "trades WHERE status='closed'");
    if (!totals) throw std::runtime_error("nema zbira trejdova");
    const double balance = account->balance;
    const double peak = journal.peak_balance(balance);
    // Percentage by which the present balance lies below the peak: 950 against 1000 gives 5.0. A
    // zero peak gives 0 instead of a division by zero.
    const Value max_dd = peak != 0 ? Value(py::round((1 - balance / peak) * 100, 2)) : Value(0);
    std::int64_t days = 0;
    if (!(*totals)[5].is_null()) {
      const UtcTime first = py::strptime((*totals)[5].get<std::string>(), "%Y-%m-%d %H:%M:%S").time;
      // Whole elapsed days since the earliest opening: 36 hours count as 1.
      days = std::chrono::floor<std::chrono::days>(clock.utc_now() - first).count();
    }
    Value list = Value::array();
    // Only the 50 most recently closed trades are listed, while the totals above cover all closed
    // ones.
    for (const auto& row : journal._all(
             "SELECT ticket, symbol, side, volume, entry, exit_price AS exit, profit, opened_at, "
             "closed_at, desk FROM trades WHERE status='closed' ORDER BY closed_at DESC LIMIT 50"))
      list.push_back(row.to_value());
    const double gross_profit = py::to_float((*totals)[3]);
    const double gross_loss = py::to_float((*totals)[4]);
    Value doc = Value::object();
    doc["balance"] = balance;
    doc["equity"] = account->equity;
    doc["trades"] = py::to_int((*totals)[0]);
    doc["wins"] = py::to_int((*totals)[2]);
    doc["pnl"] = py::to_float((*totals)[1]);
    // Null when there is no gross loss, since the ratio is then undefined; 300 won against 150
    // lost gives 2.0.
    doc["pf"] = gross_loss != 0 ? Value(gross_profit / gross_loss) : Value();
    doc["max_dd_pct"] = max_dd;
    doc["days"] = days;
    doc["trades_list"] = std::move(list);

    HttpOptions opt;
    opt.connect_timeout = kTimeout;
    opt.read_timeout = kTimeout;
    opt.headers = {{"x-admin-secret", secret}};
    opt.secrets = {secret};
    http_post_body(server + "/admin/stats", py::dumps(doc), "application/json", opt);
  } catch (const std::exception& e) {
    report_log().debug("publish_stats: {}", mask_secrets(e.what(), {secret}));
  }
}

}  // namespace brontix
