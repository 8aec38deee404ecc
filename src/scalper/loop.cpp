// The scalper's loop: one pass (`tick`) every `poll_seconds` until the stop event is set.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>

#include "broker/mt5_client.h"
#include "core/log.h"
#include "core/py.h"
#include "journal/journal.h"
#include "scalper/scalper.h"
#include "scalper/scalper_keys.h"

namespace brontix {

using namespace scalper_keys;

namespace {

std::string join(const std::vector<std::string>& items, const std::string& sep) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) out += (i ? sep : "") + items[i];
  return out;
}

// The text of an escaping error: the message of a standard exception, else a fixed text.
std::string what_of(std::exception_ptr e) {
  try {
    std::rethrow_exception(std::move(e));
  } catch (const std::exception& x) {
    return x.what();
  } catch (...) {
    return "unknown error";
  }
}

}  // namespace

void Scalper::tick() {
  auto& log = logger(kLogger);
  const UtcTime t = now();
  manage(t);

  const auto [bases, mode] = symbols_for(t);
  if (bases.empty()) {
    status("idle", mode);
    return;
  }
  const ScalperGate gate = can_trade(t);
  if (!gate.ok) {
    status("idle", "Pauza: " + gate.reason + ".");
    return;
  }
  const Value news = j_.get("news");

  std::vector<std::pair<std::string, std::string>> open;
  for (const auto& base : bases) {
    const auto sym = mt_.resolve_symbol(base);
    if (sym && !sym->empty() && mt_.market_open(*sym)) open.emplace_back(base, *sym);
  }
  if (open.empty()) {
    status("idle", "Tržišta su zatvorena.");
    return;
  }

  for (const auto& [base, sym] : open) {
    try {
      try_enter(base, sym, t, news);
    } catch (...) {
      log.error("{} greška kod {}: {}", profile_.label, base, what_of(std::current_exception()));
    }
  }

  if (mt_.positions().empty()) {
    std::vector<std::string> names;
    for (const auto& pair : open) names.push_back(pair.first);
    const bool momentum = text_or_empty(sc(), "strategy") == "momentum";
    status("idle", std::string(mode == "night" ? "Noćna smena (Tokio): " : "") + "Pratim " +
                       join(names, ", ") + " " +
                       (momentum ? "na M1. Ulazim čim se pojavi zamah."
                                 : "na M5. Čekam povlačenje u trendu."));
  }
}

void Scalper::run_forever() {
  auto& log = logger(kLogger);
  try {
    log.info("{} (bez AI-ja) pokrenut: {}", profile_.label, join(symbols(sc(), "symbols"), ", "));
    while (!_stop.is_set()) {
      try {
        mt_.ensure_connected();
        tick();
      } catch (...) {
        log.error("{} petlja: {}", profile_.label, what_of(std::current_exception()));
      }
      // Read at each wait; a negative value or NaN waits not at all, and the wait is capped at
      // one year so the conversion cannot overflow.
      const double secs = num(sc(), "poll_seconds");
      const double wait = std::isnan(secs) ? 0.0 : std::clamp(secs, 0.0, 365.0 * 86400);
      _stop.wait_for(std::chrono::duration<double>(wait));
    }
  } catch (...) {
    // The start line or the wait failed (a missing `symbols` or `poll_seconds`): the loop ends.
    log.error("{} petlja zaustavljena: {}", profile_.label, what_of(std::current_exception()));
  }
}

}  // namespace brontix
