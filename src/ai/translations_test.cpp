// The analyst desk's statements and status texts come out in English from web/i18n.json.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "config/i18n_table.h"
#include "core/json.h"
#include "testing/shipped_i18n.h"

namespace brontix {
namespace {

// Translates finished Serbian sentences, with the symbol, score or reason already filled in, so
// the shipped table has to match texts with variable parts and carry those parts over into the
// English.
TEST(AnalystTranslations, StatementsAndStatusesHaveEnglishTexts) {
  i18n::Table table;
  testing::load_shipped_i18n(table);
  // Two pairs check edge cases: an unknown score written as "?/10" has to come through unchanged,
  // and a regime text without a closing remark keeps its trailing space. A status text changed on
  // the desk needs its pair changed here too.
  const std::pair<const char*, const char*> cases[] = {
      {"Greška u komunikaciji sa AI – signal se ne trguje.",
       "AI communication error – the signal is not traded."},
      {"Vesti osvežene.", "News refreshed."},
      {"Pretražujem vesti na webu...", "Searching the web for news..."},
      {"Pregledam današnji dan...", "Reviewing today..."},
      {"Proveravam režim tržišta za XAUUSD...", "Checking the market regime for XAUUSD..."},
      {"Tražim razloge za kupovinu EURUSD...", "Looking for reasons to buy EURUSD..."},
      {"Tražim razloge za prodaju EURUSD...", "Looking for reasons to sell EURUSD..."},
      {"Konačna provera signala za XAUUSD...", "Final check of the signal for XAUUSD..."},
      {"XAUUSD: režim range, signal se NE uklapa (3/10). Chop.",
       "XAUUSD: regime range, the signal does NOT fit (3/10). Chop."},
      {"XAUUSD: režim trend_up, signal se uklapa (?/10). ",
       "XAUUSD: regime trend_up, the signal fits (?/10). "},
      {"XAUUSD: ODOBRAVAM (sigurnost 0.70). Clean.", "XAUUSD: APPROVED (confidence 0.70). Clean."},
      {"XAUUSD: ODOBRAVAM POLA ULOGA (sigurnost 0.45). Doubtful.",
       "XAUUSD: APPROVED AT HALF SIZE (confidence 0.45). Doubtful."},
      {"XAUUSD: ODBIJAM. Event ahead.", "XAUUSD: REJECTED. Event ahead."},
      {"4/10 – slab argument", "4/10 – weak argument"},
      {"Pregled dana: Calm day.", "Day review: Calm day."},
      {"Dnevni AI budžet od $2.5 je potrošen.", "The daily AI budget of $2.5 is spent."},
  };
  // The Serbian text is streamed to name the failing pair, and EXPECT lets the remaining pairs run
  // after a mismatch.
  for (const auto& [sr, en] : cases) EXPECT_EQ(table.translate(sr, "en"), en) << sr;
}

}  // namespace
}  // namespace brontix
