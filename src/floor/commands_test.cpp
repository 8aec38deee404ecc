// The command queue loop and the command kinds that do not act on one position, close-all and
// the emergency stop.
#include "core/json.h"
#include "floor/test_support.h"

namespace brontix::floortest {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// Tests put rows in the queue with queue() and then run them by calling floor().command_pass()
// themselves, so each pass is one explicit step and the state between two passes can be checked.
class Commands : public FloorTest {
 protected:
  Commands() {
    mt->connect();
    mt->resolve_symbol("XAUUSD");
  }
  // Returns the id of the new row. An empty payload is stored as null, not as empty text, and the
  // defaults let a kind that acts on no single position be queued by its name alone.
  std::int64_t queue(const std::string& kind, const std::string& payload = "",
                     std::int64_t ticket = 0, double fraction = 1.0) {
    return j->add_command(kind, ticket, fraction,
                          payload.empty() ? std::nullopt : std::optional<std::string>(payload));
  }
  // Selects pending rows only, so a close that was carried out or refused drops out of the list.
  // An empty result therefore means that no close is still waiting, not that none was ever queued.
  std::vector<Row> closes() {
    return j->_all("SELECT * FROM commands WHERE kind='close' AND status='pending' ORDER BY id");
  }
};

TEST_F(Commands, CloseAllQueuesOneCloseForEachOwnPosition) {
  const auto a = open(kMagic);
  const auto b = open(kAlfa);
  const auto c = open(kBeta, "EURUSD");
  // The magic 999 belongs neither to the floor nor to a desk, so this fourth position must be left
  // alone: four are open, three are counted.
  open(999);
  EXPECT_EQ(floor().close_all(), 3);
  std::vector<std::int64_t> tickets;
  for (const auto& r : closes()) {
    tickets.push_back(py::to_int(r["ticket"]));
    EXPECT_EQ(r["fraction"], 1.0);
    EXPECT_TRUE(r["result"].is_null());
  }
  // The order in which the positions are listed is not part of what close_all() promises, so only
  // the set of tickets is compared.
  EXPECT_THAT(tickets, ::testing::UnorderedElementsAre(a.ticket, b.ticket, c.ticket));
  EXPECT_THAT(event_texts("cmd"), ElementsAre("Zahtev (panel): zatvori sve pozicije (3)."));
}

// The closeall row closes nothing itself. Its pass adds one close row for each position and
// finishes, and those rows are still pending afterwards. It takes a second pass to carry them out.
TEST_F(Commands, CloseAllRowRunsItsClosesInTheNextPass) {
  open(kAlfa);
  open(kBeta, "EURUSD");
  const auto id = queue("closeall");
  floor().command_pass();
  EXPECT_EQ(status_of(id), "done");
  EXPECT_EQ(answer_of(id), "zatvaranje 2 pozicija zatraženo");
  EXPECT_EQ(closes().size(), 2u);
  floor().command_pass();
  EXPECT_THAT(closes(), IsEmpty());
  EXPECT_THAT(mt->positions("", floor().magics()), IsEmpty());
}

// The pause has to show in two places, the live configuration and the stored settings. The closes
// are only queued by panic(), which returns their count.
TEST_F(Commands, PanicPausesQueuesAndTellsTheUser) {
  open(kAlfa);
  open(kBeta, "EURUSD");
  EXPECT_EQ(floor(true).panic("telegram"), 2);
  EXPECT_EQ(live("runtime")["paused"], true);
  EXPECT_EQ(settings->data()["paused"], true);
  EXPECT_EQ(closes().size(), 2u);
  ASSERT_EQ(sent().size(), 1u);
  EXPECT_THAT(sent()[0], StartsWith("⛔ HITNI PREKIDAČ (telegram): pauza + zatvaranje 2 pozicija. "
                                    "📊 Balans "));
  EXPECT_THAT(event_texts("cmd"),
              ElementsAre("Zahtev (HITNO/telegram): zatvori sve pozicije (2)."));
  const auto warn = event_texts("warn");
  ASSERT_EQ(warn.size(), 1u);
  EXPECT_THAT(warn[0], StartsWith("HITNI PREKIDAČ (telegram): pauza"));
  // The event repeats the notice without its leading sign, cut to 298 characters. Here the notice
  // is short enough for a plain prefix comparison; the next test covers a longer one.
  EXPECT_EQ(warn[0], py::cut(sent()[0].substr(std::string("⛔ ").size()), 298));
}

// With many positions the event keeps whole lines of the notice, each one translatable, and says
// with "…" that more followed.
TEST_F(Commands, PanicEventWithManyPositionsKeepsWholeLines) {
  // Nine positions make the notice too long for the event's 298 characters, which forces the
  // shortening that is checked below.
  for (int i = 0; i < 9; ++i) open(kAlfa);
  EXPECT_EQ(floor(true).panic("panel"), 9);
  const auto warn = event_texts("warn");
  ASSERT_EQ(warn.size(), 1u);
  EXPECT_LE(py::len(warn[0]), 298u);
  const auto lines = py::split(warn[0], "\n");
  ASSERT_GT(lines.size(), 3u);
  EXPECT_EQ(lines.back(), "…");
  const auto notice = py::split(sent()[0], "\n");
  for (std::size_t i = 1; i + 1 < lines.size(); ++i) EXPECT_EQ(lines[i], notice[i]) << i;
}

// Having nothing to close does not skip the pause: the answer counts 0 positions and the live
// configuration is still paused. A row without an origin is reported as coming from the panel.
TEST_F(Commands, PanicRowWithNothingOpen) {
  const auto id = queue("panic");
  floor().command_pass();
  EXPECT_EQ(answer_of(id), "HITNO: pauza + zatvaranje 0 pozicija");
  EXPECT_EQ(live("runtime")["paused"], true);
  EXPECT_THAT(event_texts("cmd"), ElementsAre("Zahtev (HITNO/panel): zatvori sve pozicije (0)."));
}

TEST_F(Commands, FailingRowDoesNotHoldUpTheOthers) {
  // Kinds are compared with their case, so "Close" is an unknown command and not a close.
  const auto first = queue("Close");
  const auto broken = queue("close");
  // A close without a ticket fails while it is being handled. The pass must turn that failure into
  // the row's own answer and go on to the third row.
  j->_exec("UPDATE commands SET ticket=NULL WHERE id=?", {broken});
  const auto third = queue("foo");
  floor().command_pass();
  EXPECT_EQ(answer_of(first), "nepoznata komanda");
  EXPECT_EQ(status_of(broken), "error");
  EXPECT_THAT(answer_of(broken), StartsWith("greška: "));
  EXPECT_EQ(status_of(third), "error");
  EXPECT_THAT(pending(), IsEmpty());
}

// The close succeeds but its result cannot be stored, which leaves a row that looks as if it had
// never run. Half of 0.04 is 0.02; a second run would shrink the position further.
TEST_F(Commands, RowCarriedOutIsNeverRunTwice) {
  const auto p = open(kAlfa, "XAUUSD", 0.04);
  const auto id = queue("close", "", p.ticket, 0.5);
  // The trigger aborts each update of the status column, so the row stays pending while its other
  // columns can still be written.
  j->_exec(
      "CREATE TRIGGER no_finish BEFORE UPDATE OF status ON commands "
      "BEGIN SELECT RAISE(ABORT, 'disk full'); END");
  floor().command_pass();
  EXPECT_EQ(status_of(id), "pending");
  EXPECT_EQ(mt->position_by_ticket(p.ticket)->volume, 0.02);
  floor().command_pass();  // the answer still cannot be written; nothing is closed again
  EXPECT_EQ(mt->position_by_ticket(p.ticket)->volume, 0.02);
  j->_exec("DROP TRIGGER no_finish");
  // Once the status can be written again, this pass stores the answer of the close that ran in the
  // first pass. The unchanged volume of 0.02 shows that no order was repeated.
  floor().command_pass();
  EXPECT_EQ(status_of(id), "done");
  EXPECT_THAT(answer_of(id), StartsWith("zatvoreno 0.02 lot (~"));
  EXPECT_EQ(mt->position_by_ticket(p.ticket)->volume, 0.02);
}

TEST_F(Commands, EveryRowIsMarkedTakenBeforeItRuns) {
  const auto id = queue("foo");
  std::optional<Value> taken_while_running;
  // The hook runs in the middle of the chart command, so it can see whether the row was already
  // marked at that moment. The chart row is queued right after the first, hence id + 1.
  hooks.trade_chart = [&](Journal&, MT5Client&, std::int64_t, const Value&) {
    taken_while_running = command(id + 1)["taken"];
    return std::optional<std::string>("c.png");
  };
  queue("chart", "", 7);
  floor().command_pass();
  // The mark is JSON whose "at" is the journal's time at the taking. It equals the present time
  // only because the clock is not advanced between the pass and this check.
  EXPECT_EQ(py::loads(command(id)["taken"].get<std::string>())["at"], j->_now());
  // Stops the test if the hook never ran, since the next line reads through the optional.
  ASSERT_TRUE(taken_while_running);
  EXPECT_TRUE(taken_while_running->is_string());
  EXPECT_EQ(status_of(id + 1), "done");
}

// A row waits at most COMMAND_MAX_WAIT from its queuing to its taking; an older row, or one whose
// queuing time cannot be read, is finished as expired and never carried out.
TEST_F(Commands, ARowThatWaitedTooLongIsExpiredNotRun) {
  const auto p = open(kAlfa, "XAUUSD", 0.04);
  const auto stale = queue("close", "", p.ticket);
  const auto unreadable = queue("closeall");
  // A time that cannot be parsed gives no age to compare, so the row has to count as expired
  // instead of as new.
  j->_exec("UPDATE commands SET ts='gestern' WHERE id=?", {unreadable});
  clock.advance(1s);
  const auto at_limit = queue("close", "", p.ticket, 0.5);
  // With the limit of 60 s that the answer names, the first close is now 61 s old and the last
  // exactly 60 s. The limit itself still counts as in time.
  clock.advance(COMMAND_MAX_WAIT);
  floor().command_pass();
  const std::string expired = "isteklo: komanda je čekala duže od 60 s i nije izvršena";
  for (const auto id : {stale, unreadable}) {
    EXPECT_EQ(status_of(id), "error");
    EXPECT_EQ(answer_of(id), expired);
  }
  EXPECT_EQ(status_of(at_limit), "done");
  EXPECT_EQ(mt->position_by_ticket(p.ticket)->volume, 0.02);  // only the row at the limit ran
  // Had the unreadable closeall row run, it would have left a pending close for the position that
  // is still open.
  EXPECT_THAT(closes(), IsEmpty());
  EXPECT_THAT(pending(), IsEmpty());
}

// Rows that the running floor queued itself, or that were queued while it ran, are carried out
// however long the queue ahead of them took; a settings row never expires. Only a row that waited
// for a floor that was not running expires.
TEST_F(Commands, OnlyRowsQueuedBeforeTheFloorRanExpire) {
  const auto p = open(kAlfa, "XAUUSD", 0.04);
  const auto q = open(kBeta, "EURUSD", 0.04);
  const auto before = queue("close", "", q.ticket);
  const auto pause = queue("settings", R"({"fields": {"paused": true}})");
  // Both rows are now one second past the limit and were queued before the floor took commands.
  // The close expires, while the settings row of the same age is applied.
  clock.advance(COMMAND_MAX_WAIT + 1s);
  // This call notes the time from which the floor takes commands and then runs a pass itself, so
  // the two rows are already settled when it returns.
  floor(true).begin_taking_commands();
  EXPECT_EQ(status_of(before), "error");
  EXPECT_EQ(answer_of(before), "isteklo: komanda je čekala duže od 60 s i nije izvršena");
  EXPECT_EQ(status_of(pause), "done");
  EXPECT_EQ(settings->data()["paused"], true);
  const auto own = queue("close", "", p.ticket, 0.5);
  // Both positions are still counted, because the close that was queued for the second one expired
  // without touching it.
  EXPECT_EQ(floor().close_all(), 2);
  // Three rows have now waited 300 s, five times the limit. They were queued after the floor began
  // to take commands, so their age no longer matters.
  clock.advance(5 * COMMAND_MAX_WAIT);
  // The rows run in order within one pass: the first halves the position to 0.02 lots, then the
  // two from close_all() close what is left of both.
  floor().command_pass();
  EXPECT_EQ(status_of(own), "done");
  EXPECT_THAT(pending(), IsEmpty());
  EXPECT_THAT(mt->positions("", floor().magics()), IsEmpty());
}

// A row from the chat is answered in the chat when it ends, done or refused; a row from the
// dashboard is not. A chat command about a position that was sent longer ago than the limit is
// not carried out, and says how long ago it was sent.
TEST_F(Commands, ARowFromTheChatIsAnsweredThereAndAnOldOneIsNotCarriedOut) {
  const auto p = open(kAlfa, "XAUUSD", 0.04);
  // Builds an origin whose sending time lies the given number of seconds back. It is the time of
  // the chat message, separate from the time at which the row is queued.
  auto sent_before = [&](std::chrono::seconds ago) {
    return CommandOrigin{"telegram", py::strftime(clock.utc_now() - ago, "%Y-%m-%d %H:%M:%S")};
  };
  // This row is queued at the present moment, so its wait in the queue is zero. It is refused for
  // the 90 s since it was sent, which shows that both ages are checked.
  const auto old = j->add_command("close", p.ticket, 1.0, std::nullopt, sent_before(90s));
  const auto fresh = j->add_command("close", p.ticket, 0.5, std::nullopt, sent_before(5s));
  const auto gone = j->add_command("protect", 424242, 1.0, std::nullopt, sent_before(5s));
  // This row has no origin. It is refused like the one before it, but no answer for it may appear
  // in the chat.
  const auto panel = j->add_command("protect", 424243);
  floor().command_pass();
  EXPECT_EQ(status_of(old), "error");
  EXPECT_EQ(answer_of(old), "poslato pre 90 s – nije izvršeno, pošalji ponovo");
  EXPECT_EQ(status_of(fresh), "done");
  EXPECT_EQ(mt->position_by_ticket(p.ticket)->volume, 0.02);
  EXPECT_EQ(status_of(panel), "error");
  std::vector<std::string> answers;
  for (const auto& t : sent()) {
    // Other notices may be sent during the pass, so only texts that begin with one of the two
    // answer words are kept. Searching backwards from position 0 can match only at the start.
    if (t.rfind("Urađeno: ", 0) == 0 || t.rfind("Odbijeno: ", 0) == 0) answers.push_back(t);
  }
  auto id = [](std::int64_t n) { return "#" + std::to_string(n) + " – "; };
  EXPECT_THAT(answers, ElementsAre("Odbijeno: " + id(old) +
                                       "poslato pre 90 s – nije izvršeno, pošalji ponovo",
                                   "Urađeno: " + id(fresh) + answer_of(fresh),
                                   "Odbijeno: " + id(gone) + answer_of(gone)));
}

// Rows that an earlier run took and never finished: settled with what the user should check, and
// nothing of them is done again.
TEST_F(Commands, RowsTakenByAnEarlierRunAreNeverRunAgain) {
  // With an own position open, a closeall or panic that ran again would leave a pending close row,
  // which the check at the end would find.
  open(kAlfa);
  const std::string note = R"({"at": "2025-01-01 00:00:00"})";
  const auto settings_row = queue("settings", R"({"fields": {"paused": true}})");
  const auto closeall = queue("closeall");
  const auto panic = queue("panic");
  const auto chart = queue("chart", "", 7);
  const auto odd = queue("foo");
  // Marking the rows without finishing them leaves them as a run does that stopped in the middle
  // of a command.
  for (const auto id : {settings_row, closeall, panic, chart, odd}) j->take_command(id, note);
  int drawn = 0;
  hooks.trade_chart = [&](Journal&, MT5Client&, std::int64_t, const Value&) {
    ++drawn;
    return std::optional<std::string>("c.png");
  };
  floor(true).command_pass();
  // The answers share this beginning, and the kind decides the advice after it: check the
  // settings, check the positions, or, for a chart or an unknown kind, send the command again.
  const std::string head = "radnik je stao dok je izvršavao komandu – ";
  EXPECT_EQ(answer_of(settings_row), head + "proveri podešavanja");
  EXPECT_EQ(answer_of(closeall), head + "proveri pozicije");
  EXPECT_EQ(answer_of(panic), head + "proveri pozicije");
  EXPECT_EQ(answer_of(chart), head + "pošalji je ponovo");
  EXPECT_EQ(answer_of(odd), head + "pošalji je ponovo");
  for (const auto id : {settings_row, closeall, panic, chart, odd}) {
    EXPECT_EQ(status_of(id), "error");
  }
  const Value root = *cfg.read();
  // The settings row and the panic row would each have set the pause. The section may be absent
  // altogether, so its presence is tested before the value is read.
  EXPECT_FALSE(root.contains("runtime") && root["runtime"].value("paused", false));
  EXPECT_EQ(drawn, 0);
  EXPECT_THAT(closes(), IsEmpty());
  EXPECT_THAT(pending(), IsEmpty());
}

TEST_F(Commands, SettingsKinds) {
  floor(true);
  // A settings row without a payload changes nothing and is answered so. It also writes no event
  // and no notice, which the exact lists below would reveal.
  const auto none = queue("settings");
  const auto pause = queue("settings", R"({"fields": {"paused": true}})");
  floor().command_pass();
  EXPECT_EQ(answer_of(none), "bez promena");
  EXPECT_EQ(status_of(pause), "done");
  EXPECT_EQ(live("runtime")["paused"], true);
  const std::string line = answer_of(pause);
  EXPECT_THAT(event_texts("cmd"), ElementsAre("Podešavanja (panel): " + line));
  EXPECT_THAT(sent(), ElementsAre("⚙️ Podešavanja promenjena: " + line));

  // The mixed case checks that a profile name is matched whatever its capitals; the answer gives
  // it in its fixed form.
  const auto profile = queue("settings", R"({"profile": "MiRnO"})");
  // The known field stands before the unknown one, so it is already saved when the second is
  // refused. The row ends as an error although part of it took effect.
  const auto refused = queue("settings", R"({"fields": {"paused": false, "nema_toga": 1}})");
  const auto broken = queue("settings", "{nije json");
  const auto bad_profile = queue("settings", R"({"profile": "divlje"})");
  floor().command_pass();
  EXPECT_THAT(answer_of(profile), StartsWith("profil MIRNO; "));
  EXPECT_EQ(status_of(refused), "error");
  // The first field stays applied, and the refusal says so; its event and notice name it too.
  EXPECT_EQ(live("runtime")["paused"], false);
  const std::string resumed = "Pauza: bot ne otvara nove pozicije (postojeće vodi) = isključeno";
  EXPECT_EQ(answer_of(refused), "nepoznato podešavanje nema_toga; sačuvano: " + resumed);
  EXPECT_EQ(status_of(broken), "error");
  // Malformed settings get a wording of their own, not the general prefix that failure_answer()
  // puts before an unexpected exception.
  EXPECT_THAT(answer_of(broken), ::testing::Not(StartsWith("greška: ")));
  EXPECT_EQ(answer_of(bad_profile), "profil: mirno / umereno / agresivno");
  EXPECT_EQ(sent().size(), 3u);  // rows refused before anything was saved wrote no notice
  EXPECT_EQ(sent().back(), "⚙️ Podešavanja promenjena: " + resumed);
  EXPECT_EQ(event_texts("cmd").back(), "Podešavanja (panel): " + resumed);
}

TEST_F(Commands, LongSettingsAnswersAreCut) {
  floor(true);
  const auto id = queue("settings", R"({"profile": "agresivno", "fields": {"paused": true}})");
  floor().command_pass();
  ASSERT_EQ(status_of(id), "done");
  const std::string event = event_texts("cmd").at(0);
  // The event holds more of the joined lines than the answer does, so its text without the prefix
  // serves as the reference for what the answer should have kept.
  const std::string joined = event.substr(std::string("Podešavanja (panel): ").size());
  // If the joined text were no longer than 300 characters, nothing would be cut and the checks
  // below would prove nothing.
  ASSERT_GT(py::len(joined), 300u);
  // The answer keeps whole lines only and says that more followed.
  const std::string answer = answer_of(id);
  const std::string more = "; …";
  EXPECT_LE(py::len(answer), 300u);
  ASSERT_THAT(answer, ::testing::EndsWith(more));
  const std::string kept = answer.substr(0, answer.size() - more.size());
  // What was kept must be followed by the separator in the full text, which proves that the cut
  // fell between two lines and not inside one.
  EXPECT_EQ(joined.substr(0, kept.size() + 2), kept + "; ");
  // ... and as many as fit: the next line (with the "; …" after it) would not.
  const std::size_t next_end = joined.find("; ", kept.size() + 2);
  // Measures the text with one more line added. If further lines follow it, the three characters
  // of "; …" count too; if it is the last, they do not.
  EXPECT_GT(py::len(joined.substr(0, next_end)) + (next_end == std::string::npos ? 0 : 3), 300u);
  EXPECT_LE(py::len(joined), 600u);
  EXPECT_EQ(sent().at(0), "⚙️ Podešavanja promenjena: " + py::cut(joined, 500));
}

TEST_F(Commands, HandEditedSettingsFileIsReportedOnce) {
  // The first pass takes in the file as it stands, so that the edit below counts as a change.
  floor(true).command_pass();
  EXPECT_THAT(event_texts("cmd"), IsEmpty());
  clock.advance(1s);
  dir.write("data/settings.json", R"({"paused": true})");
  // Moving the modification time five seconds ahead makes it differ from the earlier one even
  // where the file system keeps coarse times.
  std::filesystem::last_write_time(dir / "data/settings.json",
                                   std::filesystem::file_time_type::clock::now() + 5s);
  floor().command_pass();
  // The second pass finds the same file again and must not add another event.
  floor().command_pass();
  EXPECT_THAT(event_texts("cmd"), ElementsAre("Podešavanja osvežena."));
  EXPECT_EQ(live("runtime")["paused"], true);
}

TEST_F(Commands, AlertActions) {
  const auto a1 = j->add_alert("take", "uzmi profit", 123);
  const auto a2 = j->add_alert("take", "uzmi profit", 124);
  const auto a3 = j->add_alert("take", "uzmi profit", 125);
  const auto take =
      queue("alert", R"({"id": )" + std::to_string(a1) + R"(, "action": "take", "ticket": 123})");
  // No action is named here, so the default applies: the alert is dismissed and no command is
  // queued for it.
  const auto ignore = queue("alert", R"({"id": )" + std::to_string(a2) + "}");
  const auto lock = queue("alert", R"({"id": )" + std::to_string(a3) +
                                       R"(, "action": "lock", "ticket": 125, "usd": 12.5})");
  const auto no_ticket = queue("alert", R"({"action": "take"})");
  const auto broken = queue("alert", "{nije json");
  floor().command_pass();
  // The pending rows left after the pass are those that the alert rows added: first the close for
  // "take", then the lock. As with closeall, they wait for a later pass.
  const auto queued = pending();
  ASSERT_EQ(queued.size(), 2u);
  // An action's answer names the row that carries it out.
  EXPECT_EQ(answer_of(take), "mentor: take – komanda #" + py::str(queued[0]["id"]));
  EXPECT_EQ(answer_of(ignore), "mentor: ignore");
  EXPECT_EQ(answer_of(lock), "mentor: lock – komanda #" + py::str(queued[1]["id"]));
  // Without a ticket there is nothing to act on, so the answer names no row and the count of two
  // above stays right.
  EXPECT_EQ(answer_of(no_ticket), "mentor: take");
  EXPECT_THAT(answer_of(broken), StartsWith("greška: "));
  auto alert_status = [&](std::int64_t id) {
    return j->_one("SELECT status FROM mentor_alerts WHERE id=?", {id})->at(0);
  };
  EXPECT_EQ(alert_status(a1), "done");
  EXPECT_EQ(alert_status(a2), "dismissed");
  EXPECT_EQ(queued[0]["kind"], "close");
  EXPECT_EQ(queued[0]["ticket"], 123);
  EXPECT_EQ(queued[1]["kind"], "lock");
  // While a row is pending, its result column carries the payload; here that is the amount for the
  // lock, without the alert's id and action.
  EXPECT_EQ(queued[1]["result"], R"({"usd": 12.5})");
}

TEST_F(Commands, ChartAnswersTheFileOrNoData) {
  const auto missing = queue("chart", "", 77);
  floor().command_pass();
  EXPECT_EQ(answer_of(missing), "nema podataka za grafikon");
  f.reset();
  hooks.trade_chart = [](Journal&, MT5Client&, std::int64_t ticket,
                         const Value& desks) -> std::optional<std::string> {
    // The hook returns a file name only if it was given the desks' configuration and the right
    // ticket. Otherwise the row would get the "no data" answer and the test would fail.
    if (!desks.contains("alfa") || ticket != 77) return std::nullopt;
    return "trade-77.png";
  };
  const auto drawn = queue("chart", "", 77);
  floor().command_pass();
  EXPECT_EQ(status_of(drawn), "done");
  EXPECT_EQ(answer_of(drawn), "trade-77.png");
}

}  // namespace
}  // namespace brontix::floortest
