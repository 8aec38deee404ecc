// The start-up checks: connection, live account, algorithmic trading, known symbols, agent
// seeding and the start announcement.
#include "core/log.h"
#include "core/py.h"
#include "floor/floor.h"
#include "floor/floor_detail.h"
#include "journal/journal.h"

namespace brontix {

using namespace floor_detail;

// Connection failures leave as StartupRefused and broken conditions as StopError. These refusals
// come before the agents are seeded and the start is announced, so a refused attempt does neither.
void Floor::startup_checks() {
  try {
    mt_.connect();
  } catch (const std::exception& e) {
    throw StartupRefused(e.what());
  }
  const auto root = cfg_.read();
  if (!mt_.is_demo()) {
    // Only the boolean true permits a live account; a quoted "false" must not.
    const bool allow = root->is_object() && root->contains("allow_live") &&
                       (*root)["allow_live"].is_boolean() && (*root)["allow_live"].get<bool>();
    if (!allow) {
      throw StopError(
          "STOP: ovo je PRAVI (live) nalog, a u config.yaml je allow_live: false.\n"
          "Bot radi samo na DEMO nalogu dok to sam ne promeniš.");
    }
  }
  if (!mt_.algo_trading_enabled()) {
    throw StopError("STOP: u MT5 nije uključeno dugme 'Algo Trading' (mora biti zeleno).");
  }
  bool any = false;
  // The loop does not stop at the first hit, so every listed symbol is resolved on each attempt.
  // One known symbol is enough to pass; an empty list leaves any false and is refused.
  for (const auto& base : texts(need(*root, "symbols"))) {
    if (mt_.resolve_symbol(base)) any = true;
  }
  if (!any) throw StopError("STOP: nijedan simbol iz config.yaml ne postoji kod ovog brokera.");

  for (const auto& [agent, text] : INTRO) {
    // Only agents without a row are seeded, so a state kept from an earlier run survives a restart
    // or a second attempt.
    if (!j_._one("SELECT 1 FROM agent_status WHERE agent=?", {agent})) {
      j_.set_agent(agent, "idle", text);
    }
  }

  const auto account = mt_.account();
  if (!account) throw std::runtime_error("MT5 nije vratio podatke o nalogu");
  const std::string live = mt_.is_demo() ? "" : " (PRAVI NOVAC)";
  const std::string balance = py::fixed(account->balance, 2);
  std::string desks;
  const Value dc = desk_cfg();
  // A desk without a name is announced by its key. With no desks the list stays empty and the
  // notice reads "timovi: , ".
  for (auto it = dc.begin(); it != dc.end(); ++it) {
    if (it != dc.begin()) desks += ", ";
    desks += it.value().contains("name") ? text_of(it.value()["name"]) : it.key();
  }
  const std::string notice = std::string(BRAND) + " pokrenut" + live + " – balans " + balance +
                             " " + account->currency + ", timovi: " + desks +
                             ", AI pregled: " + (ai_ ? "da" : "ne");
  const std::string event = std::string(BRAND) + " pokrenut" + live + ", balans " + balance + " " +
                            account->currency + ".";
  log().info("{}", notice);
  send(notice);
  j_.add_event("system", "start", event);
}

}  // namespace brontix
