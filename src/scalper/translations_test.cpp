// The scalper's user-facing texts come out in English with the shipped web/i18n.json.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "config/i18n_table.h"
#include "core/json.h"
#include "testing/shipped_i18n.h"

namespace brontix {
namespace {

// Each source text goes in as the user would see it, with symbols, prices and amounts already
// filled in, and the whole English string must match. That checks more than fixed wording: numbers
// have to survive unchanged even where the sentence order moves, as in "otvoreno 2 pozicija"
// becoming "2 positions already open", and inner words such as PRODAJ have to become SELL.
TEST(ScalperTranslations, EveryTextHasItsEnglish) {
  i18n::Table table;
  // The expected strings below are tied to the loaded table, so rewording an entry there needs the
  // same change here.
  testing::load_shipped_i18n(table);

  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Vikend – tržišta su zatvorena.", "Weekend – the markets are closed."},
      {"Petak uveče – bez novih trejdova pred vikend.",
       "Friday evening – no new trades before the weekend."},
      {"Pauza između sesija (tada je spread najveći). Čekam Tokio ili London.",
       "Break between sessions (the spread is widest then). Waiting for Tokyo or London."},
      {"Tržišta su zatvorena.", "The markets are closed."},
      {"Pauza: dnevni stop tima (-3.10% od max \u22123%).",
       "Pause: team daily stop (-3.10% of max \u22123%)."},
      {"Pauza: već je otvoreno 2 pozicija.", "Pause: 2 positions already open."},
      {"Pauza: dostignut max 6 trejdova danas.", "Pause: reached the max of 6 trades today."},
      {"Pratim XAUUSD, EURUSD na M5. Čekam povlačenje u trendu.",
       "Watching XAUUSD, EURUSD on M5. Waiting for a pullback in the trend."},
      {"Noćna smena (Tokio): Pratim USDJPY na M1. Ulazim čim se pojavi zamah.",
       "Night shift (Tokyo): Watching USDJPY on M1. Entering as soon as momentum appears."},
      {"Ulazim: PRODAJ XAUUSD...", "Entering: SELL XAUUSD..."},
      {"XAUUSD: signal, ali pauza – važna vest za USD: CPI u 2025-12-17 11:50 UTC.",
       "XAUUSD: signal, but on hold – important news for USD: CPI at 2025-12-17 11:50 UTC."},
      {"XAUUSD: broker je odbio nalog (retcode 10006: Request rejected).",
       "XAUUSD: the broker refused the order (retcode 10006: Request rejected)."},
      {"\u26A1 Brzi: Otvoren KUPI XAUUSD 0.05 lot @ 2345.67. SL 2343.6, TP 2348.7. Rizik $10.35.",
       "\u26A1 Brzi: Opened BUY XAUUSD 0.05 lot @ 2345.67. SL 2343.6, TP 2348.7. Risk $10.35."},
      {"Otvoren PRODAJ EURUSD 0.1 lot @ 1.0851. SL 1.0871, TP 1.0821.",
       "Opened SELL EURUSD 0.1 lot @ 1.0851. SL 1.0871, TP 1.0821."},
      {"\u274C Non-stop: Zatvoren PRODAJ EURUSD 1.0 lot: -3.05",
       "\u274C Non-stop: Closed SELL EURUSD 1.0 lot: -3.05"},
      {"XAUUSD: vreme isteklo – zatvaram poziciju.", "XAUUSD: time is up – closing the position."},
      {"\U0001F512 Brzi: XAUUSD: zaključan profit od ~$12.30 (SL 2345.6).",
       "\U0001F512 Brzi: XAUUSD: profit of ~$12.30 locked (SL 2345.6)."},
      {"⚠️ Brzi: pozicija #123 (XAUUSD) je otvorena, ali nije upisana u dnevnik – proveri je "
       "u "
       "terminalu.",
       "⚠️ Brzi: position #123 (XAUUSD) is open but was not written to the journal – check "
       "it "
       "in the terminal."},
  };
  // A mismatch does not stop the loop, so one run reports every failing text, each labelled with
  // its source.
  for (const auto& [sr, en] : cases) EXPECT_EQ(table.translate(sr, "en"), en) << sr;
}

}  // namespace
}  // namespace brontix
