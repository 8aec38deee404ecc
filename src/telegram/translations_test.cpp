// The bot's answers come out in English from the shipped web/i18n.json.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "config/i18n_table.h"
#include "core/json.h"
#include "testing/shipped_i18n.h"

namespace brontix {
namespace {

// Checks the shipped Serbian to English table against finished answer texts, without running a
// bot: each pair holds a Serbian text as it would be sent, figures already filled in, and the
// exact English expected back. The comparison covers the whole string, so emoji, line breaks,
// dashes, punctuation and spacing count as much as the words. A change to the wording of one of
// these answers has to be made in web/i18n.json and in the matching pair here, or the pair fails.
TEST(TelegramTranslations, EveryAnswerHasAnEnglishForm) {
  // A table local to the test, filled below, so the result does not hang on the language chosen
  // with set_lang.
  i18n::Table table;
  // Has to come before the first translate call. A missing or broken file throws here, which ends
  // the test before a single pair is compared, so such a failure says nothing about the wording.
  testing::load_shipped_i18n(table);

  // Command words and placeholders change language too: /zatvori TIKET becomes /close TICKET,
  // while /zastita and /zastiti, one letter apart, must become /guard and /protect. Figures must
  // keep their places: the exit plan text with 5, 123, 0, 100 and 20 returns them in that order.
  // The settings texts mix languages, so parts already in English, such as "Risk per trade (% of
  // capital): 1.0", must come through unchanged, and a desk with no symbols keeps its empty slot
  // as ", ,". Adjacent literals join into one string, so a split inside a sentence adds no break.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Nepoznata komanda. /pomoc za listu.", "Unknown command. /help for the list."},
      {"⚠️ Greška pri izvršavanju.", "⚠️ Error while executing."},
      {"⚠️ Komanda nije izvršena: prijem poruke nije mogao da se zapiše u dnevnik.",
       "⚠️ The command was not carried out: its receipt could not be written to the journal."},
      {"⚠️ daj vrednost, npr. /dd 2", "⚠️ give a value, e.g. /dd 2"},
      {"⚠️ /ai on ili /ai off", "⚠️ /ai on or /ai off"},
      {"⚠️ /tim trend on|off", "⚠️ /team trend on|off"},
      {"⚠️ /zatvori TIKET, /zatvori sve ili /pola TIKET",
       "⚠️ /close TICKET, /close all or /half TICKET"},
      {"⚠️ /izadji TIKET IZLAZ UKLJUCI CUVAJ [KORAK]",
       "⚠️ /exit TICKET EXIT ON KEEP [STEP]"},
      {"⚠️ /zastita on ili /zastita off", "⚠️ /guard on or /guard off"},
      {"⚠️ /zastiti TIKET", "⚠️ /protect TICKET"},
      {"⚠️ /zakljucaj TIKET USD", "⚠️ /lock TICKET USD"},
      {"⚠️ /cilj 150 [pauza]", "⚠️ /target 150 [pause]"},
      {"⚠️ /mentor on ili /mentor off", "⚠️ /mentor on or /mentor off"},
      {"⚠️ /profil mirno|umereno|agresivno", "⚠️ /profile calm|moderate|aggressive"},
      {"⚠️ TIKET mora biti ceo broj", "⚠️ TICKET must be a whole number"},
      {"⚠️ CUVAJ mora biti broj", "⚠️ KEEP must be a number"},
      {"⚠️ USD mora biti konačan broj", "⚠️ USD must be a finite number"},
      {"⚠️ USD mora biti veći od 0", "⚠️ USD must be greater than 0"},
      {"⚠️ UKLJUCI ne može biti negativan", "⚠️ ON cannot be negative"},
      {"⚠️ IZLAZ mora biti najviše 1000000000", "⚠️ EXIT must be at most 1000000000"},
      {"⏸ Pauza: bot ne otvara nove pozicije (postojeće vodi) = uključeno. Postojeće pozicije "
       "se "
       "i "
       "dalje vode.",
       "⏸ Pause: the bot opens no new positions (it keeps managing open ones) = on. Open "
       "positions are still managed."},
      {"▶️ Pauza: bot ne otvara nove pozicije (postojeće vodi) = isključeno",
       "▶️ Pause: the bot opens no new positions (it keeps managing open ones) = off"},
      {"✅ AI tim uključen = uključeno\n⚠️ Podešavanje je sačuvano, ali AI tim ne radi: "
       "XAI_API_KEY nije postavljen u .env fajlu.",
       "✅ AI team on = on\n⚠️ The setting is saved, but the AI team is not running: "
       "XAI_API_KEY is not set in the .env file."},
      {"⚙️ Podešavanja:\nAI team on: uključeno\n⚠️ AI tim ne radi: bio je isključen pri "
       "pokretanju bota – proradiće posle ponovnog pokretanja.\nPause: isključeno",
       "⚙️ Settings:\nAI team on: on\n⚠️ The AI team is not running: it was off when the "
       "bot "
       "started – it will work after a restart.\nPause: off"},
      {"✅ ZAŠTITA PROFITA za svaki trejd (manji, sigurniji dobici – vidi pomoć) = isključeno",
       "✅ PROFIT GUARD for every trade (smaller, safer gains – see help) = off"},
      {"✅ Pad od vrha na kom bot staje (%) = 30.0",
       "✅ Drop from the peak at which the bot stops (%) = 30.0"},
      {"✅ Profil MIRNO: Rizik po trejdu (% kapitala) = 1.0; Najviše trejdova dnevno = 4",
       "✅ Profile CALM: Risk per trade (% of capital) = 1.0; Most trades per day = 4"},
      {"✋ Zahtev za zatvaranje svih pozicija (3) poslat.",
       "✋ Request to close all positions (3) sent."},
      {"✋ Zahtev #2 poslat – zatvaram pola poziciju 123.",
       "✋ Request #2 sent – closing half of the position 123."},
      {"✋ Zahtev #1 poslat – zatvaram celu poziciju 123.",
       "✋ Request #1 sent – closing the whole position 123."},
      {"✋ Zahtev #5 poslat – IZAĐI plan za #123: izlaz 0$, od 100$ čuvaj 20$.",
       "✋ Request #5 sent – EXIT plan for #123: exit 0$, from 100$ keep 20$."},
      {"✋ Zahtev #9 poslat – ZAŠTITI #77 (SL na ulaz).",
       "✋ Request #9 sent – PROTECT #77 (SL to entry)."},
      {"✋ Zahtev #10 poslat – ZAKLJUČAJ #77 na +50$.", "✋ Request #10 sent – LOCK #77 at +50$."},
      {"⛔ Hitni prekidač: pauza + zatvaranje 3 pozicija.",
       "⛔ Emergency stop: pause + closing 3 positions."},
      {"🧠 Disciplina: nijedno ručno zatvaranje – bravo.",
       "🧠 Discipline: no manual closes – well done."},
      {"🧠 Disciplina: 2 ručnih zatvaranja te je koštalo 38$ (bot bi bio bolji). Još 1 u "
       "praćenju.",
       "🧠 Discipline: 2 manual closes cost you 38$ (the bot would have done better). 1 still "
       "being followed."},
      {"🧠 Disciplina: 1 ručnih zatvaranja ti je donelo 12$ više od bota.",
       "🧠 Discipline: 1 manual closes earned you 12$ more than the bot."},
      {"🧠 Disciplina: 1 ručnih zatvaranja – isti rezultat kao bot.",
       "🧠 Discipline: 1 manual closes – the same result as the bot."},
      {"⚙️ Podešavanja:\nRisk per trade (% of capital): 1.0\nTrend: uključen, XAUUSD, "
       "EURUSD, "
       "AI pregled da\nscalp: isključen, , AI pregled ne",
       "⚙️ Settings:\nRisk per trade (% of capital): 1.0\nTrend: on, XAUUSD, EURUSD, AI review "
       "yes\nscalp: off, , AI review no"},
      {"Telegram: pauza.", "Telegram: pause."},
      {"Telegram: zatvori pola #123.", "Telegram: close half #123."},
      {"Telegram: profil agresivno.", "Telegram: profile aggressive."},
  };
  // EXPECT_EQ does not stop the loop, so one run reports all the pairs that differ. The Serbian
  // source is streamed into the failure message because the loop has one source line for the whole
  // list, and the line number alone would not tell which pair failed.
  for (const auto& [sr, en] : cases) EXPECT_EQ(table.translate(sr, "en"), en) << sr;
}

}  // namespace
}  // namespace brontix
