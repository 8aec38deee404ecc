/*
 * Opens and restores the link to the trading terminal and answers questions about the account and
 * the symbol names resolved so far. Calls that reach the terminal take its lock first and then
 * fetch the backend anew, so a replaced backend serves the very next call. ensure_connected probes
 * the link and, when it is lost, shuts down, waits and goes through connect, whose exceptions
 * reach the caller. The "lost" and "connect" log runs end each other, so each new loss or recovery
 * is written again.
 */
#include "broker/mt5_client.h"

#include <atomic>
#include <stdexcept>
#include <thread>

#include "broker/client_internal.h"
#include "core/log.h"

namespace brontix {

using detail::require_backend;
using detail::TerminalGuard;

namespace {
// Atomic because connections() reads it without taking the terminal lock.
std::atomic<std::uint64_t> g_connections{0};
}  // namespace

std::uint64_t MT5Client::connections() { return g_connections.load(); }

MT5Client::MT5Client(std::int64_t magic, const Clock& clock, SleepFn sleep)
    : magic_(magic),
      clock_(clock),
      sleep_(std::move(sleep)),
      repeats_(std::make_unique<RepeatLog>("mt5")) {
  // Calling an empty std::function would throw, so the real sleep takes its place here.
  if (!sleep_) sleep_ = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
}

MT5Client::~MT5Client() = default;

void MT5Client::end_log_runs() { repeats_->end_all(); }

void MT5Client::connect() {
  // ensure_connected already holds this lock when it calls connect, so the lock has to be
  // re-entrant.
  TerminalGuard lock(terminal_lock());
  auto api = backend();
  if (!api) {
    throw std::runtime_error(
        "Terminal nije dostupan: ova verzija radi sa simuliranim terminalom (mt5: backend: sim u "
        "config.yaml). Pokreni scripts/install-deps.sh, pa make run.");
  }
  if (!api->initialize()) {
    throw std::runtime_error("Ne mogu da se povežem na MT5 terminal: " + api->last_error().text() +
                             ". Otvori MetaTrader 5 i uloguj se na nalog.");
  }
  auto acc = api->account_info();
  if (!acc) throw std::runtime_error("MT5 je otvoren, ali nijedan nalog nije ulogovan.");
  // Counted only after the account check: a terminal that starts with nobody logged in leaves the
  // count unchanged.
  g_connections.fetch_add(1);
  repeats_->end("lost");
  repeats_->write(spdlog::level::info, "connect",
                  fmt::format("Povezan na MT5: nalog {}, server {}, valuta {}, balans {:.2f}",
                              acc->login, acc->server, acc->currency, acc->balance));
}

void MT5Client::ensure_connected() {
  TerminalGuard lock(terminal_lock());
  auto api = require_backend();
  if (api->terminal_info() && api->account_info()) return;
  repeats_->write(spdlog::level::warn, "lost", "Veza sa MT5 izgubljena – ponovno povezivanje...");
  repeats_->end("connect");  // a reconnect is worth its own line
  api->shutdown();
  sleep_(std::chrono::seconds(3));
  connect();
}

bool MT5Client::is_demo() {
  TerminalGuard lock(terminal_lock());
  auto acc = require_backend()->account_info();
  // Throwing keeps "nobody logged in" apart from false, which callers read as an account that is
  // not a demo.
  if (!acc) throw std::runtime_error("no MT5 account is logged in");
  return acc->trade_mode == mt5::ACCOUNT_TRADE_MODE_DEMO;
}

bool MT5Client::algo_trading_enabled() {
  TerminalGuard lock(terminal_lock());
  auto info = require_backend()->terminal_info();
  return info && info->trade_allowed;
}

std::optional<TerminalAccount> MT5Client::account() {
  TerminalGuard lock(terminal_lock());
  return require_backend()->account_info();
}

std::vector<std::pair<std::string, std::string>> MT5Client::resolved() const {
  TerminalGuard lock(terminal_lock());
  return resolved_;
}

std::optional<std::string> MT5Client::base_for(const std::string& broker) const {
  TerminalGuard lock(terminal_lock());
  return base_for_locked(broker);
}

std::set<std::string> MT5Client::missing() const {
  TerminalGuard lock(terminal_lock());
  return missing_;
}

void MT5Client::forget_missing() {
  TerminalGuard lock(terminal_lock());
  missing_.clear();
}

std::optional<std::string> MT5Client::resolved_locked(const std::string& base) const {
  auto it = resolved_index_.find(base);
  if (it == resolved_index_.end()) return std::nullopt;
  return it->second;
}

std::optional<std::string> MT5Client::base_for_locked(const std::string& broker) const {
  // Scans the ordered list rather than the index, which is keyed by base; if two bases share a
  // broker name, the one resolved first wins.
  for (const auto& [base, name] : resolved_) {
    if (name == broker) return base;
  }
  return std::nullopt;
}

}  // namespace brontix
