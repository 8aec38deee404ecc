// The floor's notices and answers come out in English from web/i18n.json.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "config/i18n_table.h"
#include "core/json.h"
#include "testing/shipped_i18n.h"

namespace brontix {
namespace {

// The inputs are finished messages with amounts, symbols and ports filled in, not templates. A
// match shows that the table recognises the fixed wording and carries the variable parts across:
// "spread 35% ATR(H1) (granica 30%)" must keep 35 and 30 in place while "granica" becomes "limit".
// Whoever rewords a Serbian message where it is built must change the table and the pair here with
// it. worker_main builds two of them, the notice about the occupied port and the one sent when MT5
// is off.
TEST(FloorTranslations, NoticesHaveEnglishTexts) {
  // The table is local and starts without the shipped entries, so the test depends neither on a
  // language chosen with set_lang nor on entries another test has loaded.
  i18n::Table table;
  testing::load_shipped_i18n(table);
  // Each pair holds the Serbian text first and the expected English second. Some rows are there
  // for their shape: an empty team list leaves "timovi: ," and must still match, and status
  // replies span several lines whose two leading spaces have to survive. Words inside a message
  // are translated too, such as "da" to "yes", "radi" to "running" and "KUPI" to "BUY", while team
  // names like ZLATO stay as they are. The wording doesn't bend with the number, so one position
  // gives "closing 1 positions". Neighbouring literals join into one string, so a line break
  // between them adds nothing to the text.
  const std::pair<const char*, const char*> cases[] = {
      {"brontix pokrenut – balans 10000.00 USD, timovi: ZLATO, devize, AI pregled: da",
       "brontix started – balance 10000.00 USD, teams: ZLATO, devize, AI review: yes"},
      {"brontix pokrenut (PRAVI NOVAC) – balans 5.00 EUR, timovi: , AI pregled: ne",
       "brontix started (REAL MONEY) – balance 5.00 EUR, teams: , AI review: no"},
      {"brontix pokrenut – MT5 isključen. Tabla: http://localhost:8787",
       "brontix started – MT5 off. Dashboard: http://localhost:8787"},
      {"⚠️ STOP: na portu 8787 već radi druga kopija bota (verovatno stari proces u "
       "pozadini). Zatvori je (spisak procesa: pgrep -a brontix, pa kill sa njenim PID-om) ili "
       "restartuj računar, pa pokreni ponovo. Dve kopije bi trgovale duplo.",
       "⚠️ STOP: another copy of the bot is already running on port 8787 (probably an old "
       "process in the background). Close it (process list: pgrep -a brontix, then kill with its "
       "PID) or restart the computer, then start again. Two copies would trade twice."},
      {"Terminal nije dostupan: ova verzija radi sa simuliranim terminalom (mt5: backend: sim u "
       "config.yaml). Pokreni scripts/install-deps.sh, pa make run.",
       "The terminal is not available: this build works with the simulated terminal (mt5: "
       "backend: sim in config.yaml). Run scripts/install-deps.sh, then make run."},
      {"cloudflared nije pronađen – tabla radi samo na ovom računaru (stavi program cloudflared "
       "u tools/ ili na PATH).",
       "cloudflared not found – the dashboard works only on this computer (put the cloudflared "
       "program in tools/ or on PATH)."},
      {"Nema istorije za GBPUSD: /x/data/history/GBPUSD_M1.csv. Izvezi je programom "
       "history_export (build/app/history_export) ili daj --csv.",
       "No history for GBPUSD: /x/data/history/GBPUSD_M1.csv. Export it with the history_export "
       "program (build/app/history_export) or give --csv."},
      {"⚠️ XAI_API_KEY nije postavljen u .env fajlu. AI tim je isključen.",
       "⚠️ XAI_API_KEY is not set in the .env file. The AI team is off."},
      {"⚠️ STOP: ovo je PRAVI (live) nalog, a u config.yaml je allow_live: false.\nBot radi "
       "samo "
       "na DEMO nalogu dok to sam ne promeniš.",
       "⚠️ STOP: this is a REAL (live) account, and config.yaml says allow_live: false.\nThe "
       "bot "
       "works only on a DEMO account until you change that yourself."},
      {"⚠️ EURUSD: spread 35% ATR – instrument privremeno isključen.",
       "⚠️ EURUSD: spread 35% ATR – instrument temporarily disabled."},
      {"✋ XAUUSD: ručno zatvoreno 0.02 lot (~+1.20$), ostaje 0.03 lot.",
       "✋ XAUUSD: closed by hand 0.02 lot (~+1.20$), 0.03 lot left."},
      {"📊 Dan 2025-12-16: 3 zatvorenih trejdova (2 u plusu), P&L +41.50$, AI trošak $0.37. "
       "Balans sada 541.50. AI do sada odobrio 12, odbio 5; odbijeni (senka) bi doneli -8.20$.",
       "📊 Day 2025-12-16: 3 closed trades (2 in profit), P&L +41.50$, AI cost $0.37. Balance "
       "now 541.50. AI so far approved 12, refused 5; the refused ones (shadow) would have made "
       "-8.20$."},
      {"⛔ HITNI PREKIDAČ (telegram): pauza + zatvaranje 1 pozicija. 📊 Balans 10.00 | Kapital "
       "11.00 | Danas +1.00$\n⏸ PAUZA | rizik 1.0% | pozicija: 1\n  KUPI XAUUSD 0.1 lot  +1.00$  "
       "#7",
       "⛔ EMERGENCY STOP (telegram): pause + closing 1 positions. 📊 Balance 10.00 | Equity "
       "11.00 | Today +1.00$\n⏸ PAUSED | risk 1.0% | positions: 1\n  BUY XAUUSD 0.1 lot  +1.00$  "
       "#7"},
      {"📊 Balans 10.00 | Kapital 10.00 | Danas +0.00$\n▶️ radi | rizik 2% | pozicija: 0\n  "
       "nema "
       "otvorenih pozicija",
       "📊 Balance 10.00 | Equity 10.00 | Today +0.00$\n▶️ running | risk 2% | positions: "
       "0\n "
       " "
       "no "
       "open positions"},
      {"MT5 nije povezan.", "MT5 is not connected."},
      {"Čuvam kapital. Pravila su u kodu.", "Guarding the capital. The rules are in the code."},
      {"DEVIZE je za stolom: Povlačenje uz trend.",
       "DEVIZE is at the desk: Pullback with the trend."},
      {"brontix pokrenut, balans 10000.00 USD.", "brontix started, balance 10000.00 USD."},
      {"Zahtev (panel): zatvori sve pozicije (0).", "Request (panel): close all positions (0)."},
      {"zatvaranje 2 pozicija zatraženo", "closing 2 positions requested"},
      {"greška: broker je odbio zatvaranje", "error: the broker refused the close"},
      {"spread 35% ATR(H1) (granica 30%)", "spread 35% ATR(H1) (limit 30%)"},
      {"EURUSD: spread normalan (5% ATR) – instrument ponovo uključen.",
       "EURUSD: spread normal (5% ATR) – instrument enabled again."},
      {"zatvoreno 0.02 lot, ostaje 0.02 lot (radnik je stao pre odgovora)",
       "closed 0.02 lot, 0.02 lot left (the worker stopped before the answer)"},
      {"pozicija je zatvorena (radnik je stao pre odgovora)",
       "the position is closed (the worker stopped before the answer)"},
      {"nije izvršeno: radnik je stao pre zatvaranja – pošalji ponovo",
       "not carried out: the worker stopped before the close – send it again"},
      {"radnik je stao dok je izvršavao komandu – proveri poziciju",
       "the worker stopped while carrying out the command – check the position"},
      {"radnik je stao dok je izvršavao komandu – proveri pozicije",
       "the worker stopped while carrying out the command – check the positions"},
      {"radnik je stao dok je izvršavao komandu – proveri podešavanja",
       "the worker stopped while carrying out the command – check the settings"},
      {"radnik je stao dok je izvršavao komandu – pošalji je ponovo",
       "the worker stopped while carrying out the command – send it again"},
      {"isteklo: komanda je čekala duže od 60 s i nije izvršena",
       "expired: the command waited longer than 60 s and was not carried out"},
      {"trgovanje nije pokrenuto – komanda nije primljena",
       "trading is not running – the command was not accepted"},
      {"Najviše otvorenih pozicija: najviše 10; sačuvano: Rizik po trejdu (% kapitala) = 0.9",
       "Most open positions: at most 10; saved: Risk per trade (% of capital) = 0.9"},
      {"mentor: lock – komanda #57", "mentor: lock – command #57"},
  };
  // The comparison is exact, so a different dash, a lost emoji or one space too many fails the
  // pair. EXPECT_EQ lets the loop go on after a mismatch, so one run reports all broken pairs, and
  // the Serbian source is printed with each because the English alone doesn't show which entry to
  // mend. A new message needs only another row above.
  for (const auto& [sr, en] : cases) EXPECT_EQ(table.translate(sr, "en"), en) << sr;
}

}  // namespace
}  // namespace brontix
