// The status text: account figures with today's result, the pause, the risk per trade and the
// system's own open positions, read from the terminal at the moment of the request.
#include "core/py.h"
#include "floor/floor.h"
#include "floor/floor_detail.h"
#include "journal/journal.h"

namespace brontix {

using namespace floor_detail;

std::string Floor::status_text() {
  std::optional<TerminalAccount> account;
  std::vector<TerminalPosition> positions;
  try {
    account = mt_.account();
    positions = mt_.positions("", magics_);
  } catch (const std::exception&) {
    return "MT5 nije povezan.";
  }
  if (!account) return "MT5 nije povezan.";
  std::string lines;
  for (const auto& p : positions) {
    if (!lines.empty()) lines += "\n";
    lines += "  " + std::string(MT5Client::is_buy(p) ? "KUPI" : "PRODAJ") + " " +
             base_name(p.symbol) + " " + py::repr(p.volume) + " lot  " +
             py::signed_fixed(p.profit + p.swap.value_or(0.0), 2) + "$  #" +
             std::to_string(p.ticket);
  }
  const auto root = cfg_.read();
  const bool paused = flag(section(*root, "runtime"), "paused", false);
  const double start = j_.day_start_equity(account->equity);
  const Value& risk_pct = need(section(*root, "risk"), "risk_per_trade_pct");
  return "📊 Balans " + py::fixed(account->balance, 2) + " | Kapital " +
         py::fixed(account->equity, 2) + " | Danas " +
         py::signed_fixed(account->equity - start, 2) + "$\n" +
         (paused ? "⏸ PAUZA" : "▶️ radi") + " | rizik " + py::str(risk_pct) +
         "% | pozicija: " + std::to_string(positions.size()) + "\n" +
         (positions.empty() ? "  nema otvorenih pozicija" : lines);
}

}  // namespace brontix
