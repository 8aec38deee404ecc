// The chat commands: parsing, every dispatch row with its answer, queue row and event, the help
// texts, the settings view and the refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "telegram/test_support.h"

namespace brontix::telegram_test {
namespace {

// The newest row of the command queue as "kind ticket fraction payload status", or "" for none.
std::string last_command(Journal& j) {
  // The highest id comes first and _one hands back a single row. A queued command carries its
  // payload in the result column.
  auto r = j._one("SELECT kind, ticket, fraction, result, status FROM commands ORDER BY id DESC");
  if (!r) return "";
  // A null payload reads "None" and a whole fraction "1.0", which is why the expected rows in the
  // table are spelt that way.
  return py::str((*r)[0]) + " " + py::str((*r)[1]) + " " + py::str((*r)[2]) + " " +
         py::str((*r)[3]) + " " + py::str((*r)[4]);
}

// The newest event as "agent kind text", or "" for none.
std::string last_event(Journal& j) {
  // Ordered by id so that the last event written comes first.
  auto r = j._one("SELECT agent, kind, text FROM events ORDER BY id DESC");
  if (!r) return "";
  return py::str((*r)[0]) + " " + py::str((*r)[1]) + " " + py::str((*r)[2]);
}

// Adds one shortcut to the shared bot fixture for reading risk values. It reads the live
// configuration, not the settings object, so a test using it proves that the change went all the
// way through.
class Commands : public BotTest {
 protected:
  // Returns a copy, so the value stays usable after the configuration read here has been let go.
  Value risk(const char* key) const { return (*cfg.read())["risk"][key]; }
};

// One message with everything it should cause. Empty `command` or `event` is itself a claim: no
// row may be added to that table.
struct CommandCase {
  // Printed when a check fails, to tell the cases apart in the shared loop.
  std::string name;
  std::string text;
  // The full text of the one message expected back, warning sign included.
  std::string answer;
  std::string command;  // the queued row, "" for none
  std::string event;    // the event written, "" for none
};

// Each case runs after the ones before it, on one journal and one settings object.
TEST_F(Commands, EveryRowAnswersQueuesAndRecords) {
  // The setting descriptions as they appear in answers, up to the equals sign, so that the cases
  // below add only the value.
  const std::string paused = "Pauza: bot ne otvara nove pozicije (postojeće vodi) = ";
  const std::string target = "Dnevni cilj u $ (0 = isključeno) = ";
  const std::string action =
      "Kad je dnevni cilj dostignut: notify (samo poruka) ili pause (pauza do sutra) = ";
  // The 3 is the number of positions the fixture's floor reports, not a count of anything queued
  // here.
  const std::string all = "✋ Zahtev za zatvaranje svih pozicija (3) poslat.";
  const std::string unknown = "Nepoznata komanda. /pomoc za listu.";
  const std::string guard =
      "ZAŠTITA PROFITA za svaki trejd (manji, sigurniji dobici – vidi pomoć) = ";
  // Request numbers run on from #1 to #11 through the table, and refused cases use none up. A new
  // case that queues a row shifts the number of each one after it.
  const std::vector<CommandCase> cases = {
      {"status_in_capitals_without_slash", "STATUS", "Balans 1000.00$", "", ""},
      {"status_two_slashes_bot_name_extra_words", "//Status@brontix_bot i još", "Balans 1000.00$",
       "", ""},
      {"slash_alone", "/", unknown, "", ""},
      {"no_command", "zdravo", unknown, "", ""},
      {"bot_name_alone", "/@brontix_bot", unknown, "", ""},
      {"pause", "/pause", "⏸ " + paused + "uključeno. Postojeće pozicije se i dalje vode.", "",
       "system cmd Telegram: pauza."},
      {"resume", "/resume", "▶️ " + paused + "isključeno", "",
       "system cmd Telegram: nastavak."},
      {"simple_without_value", "/risk", "⚠️ daj vrednost, npr. /risk 2", "", ""},
      {"simple_dd", "/dd 30", "✅ Pad od vrha na kom bot staje (%) = 30.0", "",
       "system cmd Telegram: max_drawdown_pct = 30"},
      {"simple_word_in_capitals", "/RIZIK 2", "✅ Rizik po trejdu (% kapitala) = 2.0", "",
       "system cmd Telegram: risk_per_trade_pct = 2"},
      {"simple_refused", "/risk abc", "⚠️ Rizik po trejdu (% kapitala): nije broj", "", ""},
      {"simple_out_of_bounds", "/pozicije 99", "⚠️ Najviše otvorenih pozicija: najviše 10",
       "", ""},
      {"ai_off", "/ai off", "✅ AI tim uključen = isključeno", "", ""},
      {"ai_da", "/ai DA", "✅ AI tim uključen = uključeno", "", ""},
      {"ai_other_word_is_off", "/ai xyz", "✅ AI tim uključen = isključeno", "", ""},
      {"ai_without_value", "/ai", "⚠️ /ai on ili /ai off", "", ""},
      {"team_one_argument", "/tim trend", "⚠️ /tim trend on|off", "", ""},
      {"team_key_lower_cased", "/team TREND off", "✅ Trend: Tim uključen = isključeno", "", ""},
      {"team_unknown", "/tim nema on", "⚠️ nepoznat tim nema", "", ""},
      {"close_without_ticket", "/zatvori", "⚠️ /zatvori TIKET, /zatvori sve ili /pola TIKET",
       "", ""},
      {"close_word_ticket", "/zatvori abc", "⚠️ TIKET mora biti ceo broj", "", ""},
      {"close_decimal_ticket", "/zatvori 12.5", "⚠️ TIKET mora biti ceo broj", "", ""},
      {"close_signed_ticket", "/zatvori -5", "⚠️ TIKET mora biti ceo broj", "", ""},
      {"close_huge_ticket", "/zatvori 99999999999999999999", "⚠️ TIKET mora biti ceo broj", "",
       ""},
      {"close_one", "/zatvori 123", "✋ Zahtev #1 poslat – zatvaram celu poziciju 123.",
       "close 123 1.0 None pending", "system cmd Telegram: zatvori celu #123."},
      {"half_one", "/pola 123", "✋ Zahtev #2 poslat – zatvaram pola poziciju 123.",
       "close 123 0.5 None pending", "system cmd Telegram: zatvori pola #123."},
      {"half_english", "/half 124", "✋ Zahtev #3 poslat – zatvaram pola poziciju 124.",
       "close 124 0.5 None pending", "system cmd Telegram: zatvori pola #124."},
      {"close_english", "/close 125", "✋ Zahtev #4 poslat – zatvaram celu poziciju 125.",
       "close 125 1.0 None pending", "system cmd Telegram: zatvori celu #125."},
      {"half_all_closes_whole", "/pola SVE", all, "", ""},
      {"close_all_english", "/close All", all, "", ""},
      {"exit_ticket_only", "/izadji 123", "⚠️ /izadji TIKET IZLAZ UKLJUCI CUVAJ [KORAK]", "",
       ""},
      {"exit_target_only", "/izadji 123 50",
       "✋ Zahtev #5 poslat – IZAĐI plan za #123: izlaz 50$, od 0$ čuvaj 0$.",
       R"(exit 123 1.0 {"target": 50.0, "on": 0, "min": 0, "step": 0} pending)", ""},
      {"exit_on_gives_keep", "/exit 123 0 100",
       "✋ Zahtev #6 poslat – IZAĐI plan za #123: izlaz 0$, od 100$ čuvaj 100$.",
       R"(exit 123 1.0 {"target": 0.0, "on": 100.0, "min": 100.0, "step": 0} pending)", ""},
      {"exit_all_amounts", "/IZAĐI 123 0 100 20 300",
       "✋ Zahtev #7 poslat – IZAĐI plan za #123: izlaz 0$, od 100$ čuvaj 20$.",
       R"(exit 123 1.0 {"target": 0.0, "on": 100.0, "min": 20.0, "step": 300.0} pending)", ""},
      {"exit_amounts_that_are_not_whole", "/izadji 9 2.5 0.5 1.5",
       "✋ Zahtev #8 poslat – IZAĐI plan za #9: izlaz 2.50$, od 0.50$ čuvaj 1.50$.",
       R"(exit 9 1.0 {"target": 2.5, "on": 0.5, "min": 1.5, "step": 0} pending)", ""},
      {"exit_nan", "/izadji 123 nan", "⚠️ IZLAZ mora biti konačan broj", "", ""},
      {"exit_inf", "/izadji 123 50 -inf", "⚠️ UKLJUCI mora biti konačan broj", "", ""},
      {"exit_word", "/izadji 123 50 100 x", "⚠️ CUVAJ mora biti broj", "", ""},
      {"exit_bad_ticket", "/izadji x 50", "⚠️ TIKET mora biti ceo broj", "", ""},
      {"exit_negative", "/izadji 123 50 -20", "⚠️ UKLJUCI ne može biti negativan", "", ""},
      {"exit_beyond_any_account", "/izadji 123 1e308", "⚠️ IZLAZ mora biti najviše 1000000000",
       "", ""},
      {"exit_step_beyond_any_account", "/izadji 123 50 100 20 1000000000.5",
       "⚠️ KORAK mora biti najviše 1000000000", "", ""},
      {"guard_on", "/zastita on", "✅ " + guard + "uključeno", "",
       "system cmd Telegram: zaštita profita on."},
      {"guard_diacritics", "/ZAŠTITA ne", "✅ " + guard + "isključeno", "",
       "system cmd Telegram: zaštita profita ne."},
      {"guard_without_value", "/guard", "⚠️ /zastita on ili /zastita off", "", ""},
      {"protect_without_ticket", "/zastiti", "⚠️ /zastiti TIKET", "", ""},
      {"protect", "/zaštiti 77", "✋ Zahtev #9 poslat – ZAŠTITI #77 (SL na ulaz).",
       "protect 77 1.0 None pending", ""},
      {"lock_without_amount", "/zakljucaj 77", "⚠️ /zakljucaj TIKET USD", "", ""},
      {"lock", "/lock 77 49.6", "✋ Zahtev #10 poslat – ZAKLJUČAJ #77 na +49.60$.",
       R"(lock 77 1.0 {"usd": 49.6} pending)", ""},
      {"lock_half_a_dollar", "/zaključaj 78 0.5", "✋ Zahtev #11 poslat – ZAKLJUČAJ #78 na +0.50$.",
       R"(lock 78 1.0 {"usd": 0.5} pending)", ""},
      {"lock_nan", "/lock 77 NaN", "⚠️ USD mora biti konačan broj", "", ""},
      {"lock_negative", "/lock 77 -20", "⚠️ USD mora biti veći od 0", "", ""},
      {"lock_zero", "/lock 77 -0", "⚠️ USD mora biti veći od 0", "", ""},
      {"lock_beyond_any_account", "/lock 77 1e308", "⚠️ USD mora biti najviše 1000000000", "",
       ""},
      {"target_without_amount", "/cilj", "⚠️ /cilj 150 [pauza]", "", ""},
      {"target_with_pause", "/cilj 150 PAUZA", "✅ " + target + "150.0; " + action + "pause", "",
       ""},
      {"target_alone_keeps_action", "/target 100", "✅ " + target + "100.0", "", ""},
      {"target_other_action", "/cilj 150 x", "✅ " + target + "150.0; " + action + "notify", "", ""},
      {"target_refused", "/cilj -5 pause", "⚠️ Dnevni cilj u $ (0 = isključeno): najmanje 0.0",
       "", ""},
      {"mentor", "/mentor on",
       "✅ Mentor: poruke kad je vreme da se uzme profit, kad profit curi, posle gubitaka = "
       "uključeno",
       "", ""},
      {"mentor_without_value", "/mentor", "⚠️ /mentor on ili /mentor off", "", ""},
      {"profile_unknown", "/profile xyz", "⚠️ profil: mirno / umereno / agresivno", "", ""},
      {"profile_without_name", "/profil", "⚠️ /profil mirno|umereno|agresivno", "", ""},
      {"discipline", "/discipline", "🧠 Disciplina: nijedno ručno zatvaranje – bravo.", "",
       ""},
  };
  // The table name is pasted into the query, which is fine for the two literals used below.
  auto count = [&](const char* table) {
    return j->_one(std::string("SELECT COUNT(*) FROM ") + table)->at(0).get<std::int64_t>();
  };
  for (const auto& c : cases) {
    // Counted before the message is sent, so each case is judged by what it adds and not by the
    // rows of the cases before it.
    const auto commands = count("commands");
    const auto events = count("events");
    // Comparing the whole list also proves that exactly one message was sent.
    EXPECT_EQ(say(c.text), std::vector<std::string>{c.answer}) << c.name;
    // Checked for refusals too: an answer with a warning must not leave a row behind.
    EXPECT_EQ(count("commands") - commands, c.command.empty() ? 0 : 1) << c.name;
    EXPECT_EQ(count("events") - events, c.event.empty() ? 0 : 1) << c.name;
    // Without an expected row the newest one belongs to an earlier case, so there is nothing to
    // compare.
    if (!c.command.empty()) {
      EXPECT_EQ(last_command(*j), c.command) << c.name;
    }
    if (!c.event.empty()) {
      EXPECT_EQ(last_event(*j), c.event) << c.name;
    }
  }
  // Settings reached the live configuration; the close-all words went to the floor.
  EXPECT_EQ(risk("max_drawdown_pct"), 30.0);
  // The amounts went 150, 100, 150, and the refused -5 left the last one standing.
  EXPECT_EQ(risk("daily_profit_target_usd"), 150.0);
  // PAUZA set pause, "/target 100" kept it, and the unknown word x turned it into notify.
  EXPECT_EQ(risk("daily_target_action"), "notify");
  // The message said TREND in capitals; the change must land on the lower-case key.
  EXPECT_EQ((*cfg.read())["desks"]["trend"]["enabled"], false);
  // Two status messages and two close-all messages reached the floor, one of the latter through
  // /pola. Commands for a single ticket do not appear, as they go to the queue.
  EXPECT_EQ(floor.calls, (std::vector<std::string>{"status", "status", "close_all telegram",
                                                   "close_all telegram"}));
}

// Every answer fits into one Telegram message and quotes no long input.
TEST_F(Commands, AnswersFitIntoOneMessage) {
  // Longer than a whole message, so quoting it in full could not fit.
  const std::string key(5000, 'k');
  for (const std::string& text : {"/tim " + key + " on", "/team " + key + " " + key}) {
    const auto answer = say(text);
    ASSERT_EQ(answer.size(), 1u);
    // The unknown name is cut to 40 characters and marked, however long the input was.
    EXPECT_EQ(answer[0], "⚠️ nepoznat tim " + std::string(40, 'k') + "…");
  }
  // A long answer (here the status) is cut at a line break and marked.
  std::string status;
  // The size is in bytes and each circle takes four of them, so the roughly 6000 bytes make about
  // 5300 UTF-16 units, still over the limit of 4096.
  for (int i = 0; status.size() < 6000; ++i) status += "#" + std::to_string(i) + " XAUUSD 🟢\n";
  floor.status = status;
  const auto answer = say("/status");
  ASSERT_EQ(answer.size(), 1u);
  std::size_t units = 0;  // UTF-16 code units: two from a four-byte UTF-8 sequence
  // Continuation bytes add nothing, a lead byte from 0xF0 up adds two and any other byte one. The
  // circle's four bytes count 2+0+0+0, the three bytes of the ellipsis 1+0+0.
  for (unsigned char b : answer[0]) units += (b & 0xC0) == 0x80 ? 0 : b >= 0xF0 ? 2 : 1;
  EXPECT_LE(units, 4096u);
  // The lower bound shows that the cut comes near the limit: a line here is at most 15 units, so
  // stopping at a line break costs little.
  EXPECT_GT(units, 4000u);
  EXPECT_TRUE(answer[0].ends_with("\n…"));
  // With the mark taken off, what is left must be the unchanged beginning of the status.
  EXPECT_TRUE(status.starts_with(answer[0].substr(0, answer[0].size() - std::string("…").size())));
}

TEST_F(Commands, EmptyTextIsIgnored) {
  // The last text holds an em space, which has to count as blank just like the ASCII ones.
  for (const char* text : {"", "   ", "\u2003\n"}) EXPECT_TRUE(say(text).empty());
}

TEST_F(Commands, RefusedTargetLeavesTheActionAsItWas) {
  // Sets both values first, so that the refused message has something it could wrongly change.
  say("/cilj 150 pauza");
  // The amount is out of range and is refused before the action is looked at, so "notify" must not
  // take effect.
  say("/cilj 99999999 notify");
  EXPECT_EQ(risk("daily_profit_target_usd"), 150.0);
  EXPECT_EQ(risk("daily_target_action"), "pause");
}

TEST_F(Commands, ProfileTakesEnglishNamesInAnyCase) {
  // English in two spellings and the Serbian name must all select the same profile.
  for (const char* text : {"/profile CALM", "/profil Calm", "/profil mirno"}) {
    const auto answer = say(text);
    ASSERT_EQ(answer.size(), 1u) << text;
    EXPECT_TRUE(answer[0].starts_with("✅ Profil MIRNO: Rizik po trejdu (% kapitala) = 1.0; "))
        << answer[0];
    // The event names the profile by its Serbian key whichever word was typed.
    EXPECT_EQ(last_event(*j), "system cmd Telegram: profil mirno.");
  }
  EXPECT_EQ(settings->data()["profile"], "mirno");
  EXPECT_TRUE(say("/profile aggressive").at(0).starts_with("✅ Profil AGRESIVNO: "));
}

TEST_F(Commands, HelpInTheInterfaceLanguage) {
  const std::string sr = TelegramBot::HELP;
  // 21 line breaks make 22 lines. The same count for both texts catches an entry added in one
  // language only.
  EXPECT_EQ(std::count(sr.begin(), sr.end(), '\n'), 21);
  EXPECT_EQ(std::count(TelegramBot::HELP_EN.begin(), TelegramBot::HELP_EN.end(), '\n'), 21);
  EXPECT_EQ(say("/pomoc"), std::vector<std::string>{TelegramBot::HELP});
  EXPECT_EQ(say("/start"), std::vector<std::string>{TelegramBot::HELP});
  // From here both command words give the English text: the language decides, not the word used.
  set_lang("en");
  EXPECT_EQ(say("/help"), std::vector<std::string>{TelegramBot::HELP_EN});
  EXPECT_EQ(say("/pomoc"), std::vector<std::string>{TelegramBot::HELP_EN});
}

TEST_F(Commands, PanicSendsTheFloorsNoticeThenTheAnswer) {
  // The order matters: the floor sends its notice during the call, and dispatch answers only once
  // the call has returned the count.
  EXPECT_EQ(say("/hitno"),
            (std::vector<std::string>{
                "⛔ HITNI PREKIDAČ (telegram): pauza + zatvaranje 3 pozicija. Balans 1000.00$",
                "⛔ Hitni prekidač: pauza + zatvaranje 3 pozicija."}));
  // With nothing to close the emergency stop still goes to the floor and reports 0; back() skips
  // the floor's notice.
  floor.n = 0;
  EXPECT_EQ(say("/PANIC").back(), "⛔ Hitni prekidač: pauza + zatvaranje 0 pozicija.");
  EXPECT_EQ(floor.calls, (std::vector<std::string>{"panic telegram", "panic telegram"}));
}

// A command about positions sent longer ago than a command may wait is not carried out: the chat
// is told its age and nothing is queued, while the pause of an old /hitno still holds. A fresh
// one queues its row with where it came from and when it was sent.
TEST_F(Commands, AnOldCommandAboutPositionsIsNotCarriedOut) {
  // Calls handle directly so that a sending time can be given, counted back from the test clock.
  // Earlier messages are cleared first, so only this answer is returned.
  auto sent_ago = [&](std::int64_t ago, const std::string& text) {
    api.clear();
    bot->handle(text, kNow - ago);
    return sent();
  };
  auto rows = [&] { return j->_one("SELECT COUNT(*) FROM commands")->at(0).get<std::int64_t>(); };
  // Covers both ways out of dispatch: five of these would add a queue row, "/zatvori sve" would
  // call the floor.
  for (const char* text : {"/pola 5", "/zatvori 5", "/zatvori sve", "/zastiti 5", "/zakljucaj 5 10",
                           "/izadji 5 100 50"}) {
    // 61 seconds is the first whole second past the limit; 60 is accepted further down.
    EXPECT_EQ(sent_ago(61, text),
              std::vector<std::string>{"poslato pre 61 s – nije izvršeno, pošalji ponovo"})
        << text;
  }
  EXPECT_EQ(rows(), 0);
  // The shared fragment stands at the end of a longer sentence here, hence the closing full stop
  // the plain refusals lack.
  EXPECT_EQ(sent_ago(120, "/hitno"),
            std::vector<std::string>{"⛔ Hitni prekidač: pauza uključena, pozicije nisu zatvorene – "
                                     "poslato pre 120 s – nije izvršeno, pošalji ponovo."});
  EXPECT_EQ(settings->data()["paused"], true);
  // Neither the old close-all nor the old emergency stop may have reached the floor.
  EXPECT_TRUE(floor.calls.empty());

  // Built with the same UTC format dispatch uses, as the queued text is compared literally.
  const std::string sent_at =
      py::strftime(UtcTime{std::chrono::seconds{kNow - 60}}, "%Y-%m-%d %H:%M:%S");
  // Exactly at the limit, so it must still be queued.
  sent_ago(60, "/pola 5");
  const Row row = *j->_one("SELECT * FROM commands ORDER BY id DESC LIMIT 1");
  EXPECT_EQ(row["origin"], "telegram");
  EXPECT_EQ(row["sent_at"], sent_at);
  sent_ago(60, "/hitno");
  // One entry only: the fresh /hitno. The old one above never got as far as the floor.
  ASSERT_EQ(floor.origins.size(), 1u);
  EXPECT_EQ(floor.origins[0].from, "telegram");
  EXPECT_EQ(floor.origins[0].sent_at, sent_at);
}

TEST_F(Commands, SettingsViewHidesTheTelegramFields) {
  const auto answer = say("/podesavanja");
  ASSERT_EQ(answer.size(), 1u);
  const std::string& v = answer[0];
  // The first lines also fix the order, which follows the settings snapshot.
  EXPECT_TRUE(
      v.starts_with("⚙️ Podešavanja:\nPauza: bot ne otvara nove pozicije (postojeće "
                    "vodi): isključeno\nRizik po trejdu (% kapitala): 1.0\n"))
      << v;
  // The two commas in a row come from an empty symbol list.
  EXPECT_TRUE(
      v.ends_with("\nTrend: uključen, XAUUSD, EURUSD, AI pregled da\n"
                  "scalp: isključen, , AI pregled ne"))
      << v;
  EXPECT_EQ(v.find("Telegram bot token"), std::string::npos);
  EXPECT_EQ(v.find("Telegram chat ID"), std::string::npos);
  EXPECT_EQ(v.find("Telegram obaveštenja"), std::string::npos);
  // Looks for the first characters of the token only, so a shortened token would be found as well.
  EXPECT_EQ(v.find(kToken.substr(0, 6)), std::string::npos);
  EXPECT_NE(v.find("\nNajviše otvorenih pozicija: 3\n"), std::string::npos);
  EXPECT_EQ(say("/settings"), answer);
}

// The AI switch can be changed while the AI team does not run (no key at the start): the answers
// say the setting is kept and that the team does not run, and why; switched off, there is nothing
// to explain.
TEST_F(Commands, TheAiSwitchSaysWhenTheTeamDoesNotRun) {
  const std::string why = "XAI_API_KEY nije postavljen u .env fajlu.";
  // Puts the state straight into the live configuration, in the place where the answers look for
  // it.
  cfg.update([&](Value& r) {
    r["runtime"]["ai_running"] = false;
    r["runtime"]["ai_off_reason"] = why;
  });
  EXPECT_EQ(say("/ai on"),
            std::vector<std::string>{
                "✅ AI tim uključen = uključeno\n⚠️ Podešavanje je sačuvano, "
                "ali AI tim ne radi: " +
                why});
  // The switch must be stored in the settings and passed to the live configuration even though the
  // team does not run.
  EXPECT_EQ(settings->data()["ai_enabled"], true);
  EXPECT_EQ((*cfg.read())["grok"]["enabled"], true);
  // Checks the position as well: the reason has to be the line directly below the switch.
  EXPECT_NE(say("/settings")
                .at(0)
                .find("\nAI tim uključen: uključeno\n⚠️ AI tim ne radi: " + why + "\n"),
            std::string::npos);

  // The team still does not run, but with the switch off no reason may be given.
  EXPECT_EQ(say("/ai off"), std::vector<std::string>{"✅ AI tim uključen = isključeno"});
  std::string view = say("/settings").at(0);
  EXPECT_NE(view.find("\nAI tim uključen: isključeno\n"), std::string::npos);
  EXPECT_EQ(view.find("ne radi"), std::string::npos);

  // Only the flag changes and the old reason text stays in the configuration, so this also proves
  // that a leftover reason is not shown.
  cfg.update([](Value& r) { r["runtime"]["ai_running"] = true; });
  EXPECT_EQ(say("/ai on"), std::vector<std::string>{"✅ AI tim uključen = uključeno"});
  view = say("/settings").at(0);
  EXPECT_NE(view.find("\nAI tim uključen: uključeno\n"), std::string::npos);
  EXPECT_EQ(view.find("ne radi"), std::string::npos);
}

TEST_F(Commands, DisciplineLine) {
  // The answer depends on the sum of continuation minus manual result over the closed rows, plus
  // the number of open ones.
  struct Case {
    std::vector<std::pair<double, double>> closed;  // (manual result, continuation result)
    int open;
    std::string answer;
  };
  // Sums behind the answers: 0.4 is under one dollar and counts as equal, 17.6 + 20 rounds to 38,
  // -12.2 becomes a gain of 12, and exactly 1 already counts as a cost.
  const std::vector<Case> cases = {
      {{}, 0, "🧠 Disciplina: nijedno ručno zatvaranje – bravo."},
      {{}, 2, "🧠 Disciplina: nijedno ručno zatvaranje – bravo. Još 2 u praćenju."},
      {{{10, 10.4}}, 0, "🧠 Disciplina: 1 ručnih zatvaranja – isti rezultat kao bot."},
      {{{10, 27.6}, {5, 25}},
       1,
       "🧠 Disciplina: 2 ručnih zatvaranja te je koštalo 38$ (bot bi bio bolji). Još 1 u "
       "praćenju."},
      {{{20, 7.8}}, 0, "🧠 Disciplina: 1 ručnih zatvaranja ti je donelo 12$ više od bota."},
      {{{0, 1}}, 0, "🧠 Disciplina: 1 ručnih zatvaranja te je koštalo 1$ (bot bi bio bolji)."},
  };
  for (const auto& c : cases) {
    // The line covers the whole journal, so rows of the previous case would add to this one.
    j->_exec("DELETE FROM shadow_trades");
    for (const auto& [manual, result] : c.closed) {
      ShadowFields s;
      s.kind = "manual";
      s.manual_pnl = manual;
      // add_shadow gives the id under which the row is then closed with its continuation result.
      j->close_shadow(j->add_shadow(s), result, 1.0);
    }
    // These rows are added but not closed, which makes them the ones still being followed.
    for (int i = 0; i < c.open; ++i) {
      ShadowFields s;
      s.kind = "manual";
      j->add_shadow(s);
    }
    EXPECT_EQ(say("/disciplina"), std::vector<std::string>{c.answer});
  }
}

TEST_F(Commands, ErrorsOtherThanRefusalsAreLoggedAndAnsweredPlainly) {
  // A settings file that cannot be written: the change is undone and the user hears a failure.
  std::filesystem::create_directories(dir / "data/settings.json.tmp/x");
  // The answer is the general failure sentence, not a refusal with the reason.
  EXPECT_EQ(say("/dd 30"), std::vector<std::string>{"⚠️ Greška pri izvršavanju."});
  // The value from before the command is back in force.
  EXPECT_EQ(risk("max_drawdown_pct"), 20.0);
  // The event is written only after the setting has been changed, so a failed change leaves none.
  EXPECT_EQ(last_event(*j), "");
}

}  // namespace
}  // namespace brontix::telegram_test
