// The commands on one position: close (all or a share), protect, lock and exit.
#include "floor/test_support.h"
#include "risk/guardian.h"

namespace brontix::floortest {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// Each test drives a command the way the running floor does: a row goes into the journal queue,
// one command_pass carries it out, and the test reads back the row's status and answer, the
// events, the notices and the position left at the broker.
class PositionCommands : public FloorTest {
 protected:
  // The tests call command_pass directly and not startup_checks, so the client is connected and
  // the symbol resolved here, before a position is opened.
  PositionCommands() {
    mt->connect();
    mt->resolve_symbol("XAUUSD");
  }
  // Queues and runs one command; answers its id.
  std::int64_t run(const std::string& kind, std::int64_t ticket, double fraction = 1.0,
                   const std::string& payload = "") {
    // An empty payload is queued as null, which loose_payload reads as an empty object. Whatever
    // `fraction` holds, only close_command looks at it.
    const auto id =
        j->add_command(kind, ticket, fraction,
                       payload.empty() ? std::nullopt : std::optional<std::string>(payload));
    // The pass runs on the test's own thread, so the row is already finished when the id is
    // returned and no waiting is needed.
    floor().command_pass();
    return id;
  }
  // Writes the journal row of an open trade. Without it the journal has no volume to update, and
  // settle_interrupted does not book a whole close as the user's, because it needs the row for the
  // symbol and the guardian's record.
  void book(const TerminalPosition& p) {
    TradeFields t;
    t.ticket = p.ticket;
    t.symbol = "XAUUSD";
    t.side = "buy";
    t.volume = p.volume;
    t.entry = p.price_open;
    t.desk = "alfa";
    j->add_trade(t);
  }
  // Publishes the open positions as the latest snapshot. Protect, lock and exit take their
  // position view from there and are refused until it holds the ticket; close works without it.
  void snapshot() {
    double last = 0.0;
    floor().snapshot_pass(last);
  }
};

// The expected lots are texts because they are compared with py::repr of the number, so a rounding
// remnant such as 0.35000000000000003 fails the case where a tolerant comparison would let it
// pass.
struct ShareCase {
  const char* name;
  double volume;
  double fraction;
  const char* closed;  // "" for a full close
  const char* left;
};
// GoogleTest picks this up to show a failing parameter by its case name instead of as raw bytes.
void PrintTo(const ShareCase& c, std::ostream* os) { *os << c.name; }

class CloseShares : public PositionCommands, public ::testing::WithParamInterface<ShareCase> {};

TEST_P(CloseShares, RoundsToTheVolumeStep) {
  const ShareCase c = GetParam();
  const auto p = open(kAlfa, "XAUUSD", c.volume);
  book(p);
  const auto id = run("close", p.ticket, c.fraction);
  EXPECT_EQ(status_of(id), "done");
  if (std::string(c.closed).empty()) {
    // Only the beginning is matched, since the amount after "~" depends on the simulated price.
    EXPECT_THAT(answer_of(id), StartsWith("zatvorena cela pozicija (~"));
    EXPECT_FALSE(mt->position_by_ticket(p.ticket));
    // book_user_close sends the "✋" notice for partial closes only; a whole close leaves just its
    // "say" event.
    EXPECT_THAT(sent(), ::testing::Not(::testing::Contains(StartsWith("✋"))));
    ASSERT_EQ(events("say").size(), 1u);
    EXPECT_THAT(event_texts("say")[0], StartsWith("XAUUSD: ručno zatvaram celu poziciju (~"));
    EXPECT_EQ(py::str(j->trade(p.ticket)->at("closed_by")), "manual");
  } else {
    EXPECT_THAT(answer_of(id), StartsWith(std::string("zatvoreno ") + c.closed + " lot (~"));
    EXPECT_THAT(answer_of(id), ::testing::EndsWith(std::string("$), ostaje ") + c.left + " lot"));
    // The journal must carry the remaining lots after a partial close, rounded to the step's
    // decimals like the answer.
    EXPECT_EQ(py::repr(j->trade(p.ticket)->at("volume").get<double>()), c.left);
    EXPECT_EQ(event_texts("partial").size(), 1u);
    // Answer, event and notice are built from one text in close_command, so the event must repeat
    // the answer word for word.
    EXPECT_EQ(event_texts("partial")[0], "XAUUSD: ručno " + answer_of(id) + ".");
    EXPECT_THAT(sent(), ::testing::Contains("✋ XAUUSD: ručno " + answer_of(id) + "."));
  }
}

// With a step of 0.01, half of 0.05 is 2.5 steps and half of 0.03 is 1.5; ties go to the even
// number, so both close 2 steps, 0.02. Half of 0.01 is 0.5 steps, which rounds to 0 and is lifted
// to the minimum volume; that reaches the whole position, so it counts as a full close. Shares of
// 0 and above 1 skip the step rounding and close everything.
INSTANTIATE_TEST_SUITE_P(Floor, CloseShares,
                         ::testing::Values(ShareCase{"HalfOfFive", 0.05, 0.5, "0.02", "0.03"},
                                           ShareCase{"HalfOfThree", 0.03, 0.5, "0.02", "0.01"},
                                           ShareCase{"HalfOfOneIsAll", 0.01, 0.5, "", ""},
                                           ShareCase{"HalfOfTwoLots", 2.0, 0.5, "1.0", "1.0"},
                                           ShareCase{"HalfOfSeventyHundredths", 0.7, 0.5, "0.35",
                                                     "0.35"},
                                           ShareCase{"ZeroMeansAll", 0.05, 0.0, "", ""},
                                           ShareCase{"AboveOneMeansAll", 0.05, 1.5, "", ""}),
                         [](const auto& info) { return std::string(info.param.name); });

// A close that an earlier run took and never finished, on a 0.04 lot position: settled from what
// its note says was sent and what the broker holds now; nothing is sent again.
struct InterruptedCase {
  const char* name;
  const char* kind;
  // Queued with the row, but settling does not read it: the lots that were sent come from the
  // note's "volume".
  double fraction;
  const char* note;         // the row's taken note
  double closed_meanwhile;  // lots the broker closed before the restart (0.04: all)
  const char* status;
  const char* answer;
};
void PrintTo(const InterruptedCase& c, std::ostream* os) { *os << c.name; }

class InterruptedCloses : public PositionCommands,
                          public ::testing::WithParamInterface<InterruptedCase> {};

TEST_P(InterruptedCloses, AreSettledAndNeverSentAgain) {
  const InterruptedCase c = GetParam();
  const auto p = open(kAlfa, "XAUUSD", 0.04);
  book(p);
  const auto id = j->add_command(c.kind, p.ticket, c.fraction);
  // Marking the row taken here, outside the floor, makes it look like the work of an earlier
  // process, so command_pass settles it instead of running it.
  j->take_command(id, c.note);
  // Closing directly through the client plays the part of what reached the broker before the
  // restart, without an answer being written.
  if (c.closed_meanwhile > 0) ASSERT_TRUE(mt->close_position(p, c.closed_meanwhile));
  // Read after that close and before the pass, so a second order sent by the pass would show as a
  // difference in volume.
  const auto held = mt->position_by_ticket(p.ticket);
  floor().command_pass();
  EXPECT_EQ(status_of(id), c.status);
  EXPECT_EQ(answer_of(id), c.answer);
  const auto now = mt->position_by_ticket(p.ticket);
  ASSERT_EQ(now.has_value(), held.has_value());
  if (now) {
    EXPECT_EQ(now->volume, held->volume);
    // The journal learns the volume left only from a close that is settled as done.
    const bool settled_half = std::string(c.status) == "done";
    EXPECT_EQ(j->trade(p.ticket)->at("volume").get<double>(), settled_half ? now->volume : 0.04);
  }
  // Even a row whose outcome cannot be told is finished, so that no later pass picks it up again.
  EXPECT_THAT(pending(), IsEmpty());
}

// "before" is the position's volume when the close was sent and "volume" the lots to be closed;
// settling compares the volume held now with "before" and with "before" minus "volume".
constexpr const char* kHalf = R"({"at": "2025-01-01 00:00:00", "before": 0.04, "volume": 0.02})";
constexpr const char* kAll = R"({"at": "2025-01-01 00:00:00", "before": 0.04, "volume": 0.04})";
// A note without "before" and "volume" means the row was taken but the close not yet sent, because
// close_command writes both right ahead of the order.
constexpr const char* kClaimOnly = R"({"at": "2025-01-01 00:00:00"})";
// This text and the next repeat answers built in position_commands.cpp, so a change of wording
// there has to be made here too.
constexpr const char* kNotSent = "nije izvršeno: radnik je stao pre zatvaranja – pošalji ponovo";
constexpr const char* kCheck = "radnik je stao dok je izvršavao komandu – proveri poziciju";

// For the half close of 0.04: 0.04 still held means it was not sent, and 0.02 held means it was
// carried out. With 0.01 closed meanwhile, 0.03 is held, which fits neither, so the user is asked
// to check. A position that is gone with a closing deal in its history is done, even if only half
// was asked for. Kinds other than close have no such comparison and get the check answer.
INSTANTIATE_TEST_SUITE_P(
    Floor, InterruptedCloses,
    ::testing::Values(
        InterruptedCase{"ClaimedButNeverSent", "close", 0.5, kClaimOnly, 0, "error", kNotSent},
        InterruptedCase{"UnreadableNote", "close", 0.5, "{nije json", 0, "error", kNotSent},
        InterruptedCase{"HalfThatReachedTheBroker", "close", 0.5, kHalf, 0.02, "done",
                        "zatvoreno 0.02 lot, ostaje 0.02 lot (radnik je stao pre odgovora)"},
        InterruptedCase{"HalfThatNeverReachedTheBroker", "close", 0.5, kHalf, 0, "error", kNotSent},
        InterruptedCase{"WholeThatReachedTheBroker", "close", 1.0, kAll, 0.04, "done",
                        "pozicija je zatvorena (radnik je stao pre odgovora)"},
        InterruptedCase{"HalfOfAPositionClosedMeanwhile", "close", 0.5, kHalf, 0.04, "done",
                        "pozicija je zatvorena (radnik je stao pre odgovora)"},
        InterruptedCase{"VolumeThatFitsNeither", "close", 0.5, kHalf, 0.01, "error", kCheck},
        InterruptedCase{"Protect", "protect", 1.0, kClaimOnly, 0, "error", kCheck},
        InterruptedCase{"Lock", "lock", 1.0, kClaimOnly, 0, "error", kCheck},
        InterruptedCase{"Exit", "exit", 1.0, kClaimOnly, 0, "error", kCheck}),
    [](const auto& info) { return std::string(info.param.name); });

// A close that reached the broker before the worker stopped is booked as the user's close, as an
// uninterrupted one is: its "ručno" event, the notice of a partial close, and for a whole close
// the discipline record with closed_by "manual".
TEST_F(PositionCommands, AnInterruptedCloseIsBookedAsTheUsersClose) {
  // Two separate positions, so that a single pass settles a whole and a partial close and their
  // events can be told apart.
  const auto whole = open(kAlfa, "XAUUSD", 0.04);
  const auto half = open(kAlfa, "XAUUSD", 0.04);
  book(whole);
  book(half);
  const auto a = j->add_command("close", whole.ticket, 1.0);
  j->take_command(a, kAll);
  ASSERT_TRUE(mt->close_position(whole, 0.04));
  const auto b = j->add_command("close", half.ticket, 0.5);
  j->take_command(b, kHalf);
  ASSERT_TRUE(mt->close_position(half, 0.02));
  floor().command_pass();
  EXPECT_EQ(status_of(a), "done");
  EXPECT_EQ(status_of(b), "done");
  EXPECT_EQ(j->trade(whole.ticket)->at("closed_by"), "manual");
  // The trade is still open after a partial close, so nothing may be recorded yet as having closed
  // it.
  EXPECT_TRUE(j->trade(half.ticket)->at("closed_by").is_null());
  EXPECT_EQ(j->_one("SELECT COUNT(*) FROM shadow_trades WHERE kind='manual' AND src_ticket=?",
                    {whole.ticket})
                ->at(0),
            1);
  const auto said = event_texts("say");
  ASSERT_EQ(said.size(), 1u);
  EXPECT_THAT(said[0], StartsWith("XAUUSD: ručno zatvaram celu poziciju (~"));
  const auto partial = event_texts("partial");
  ASSERT_EQ(partial.size(), 1u);
  EXPECT_THAT(partial[0], StartsWith("XAUUSD: ručno zatvoreno 0.02 lot (~"));
  EXPECT_THAT(partial[0], ::testing::EndsWith("$), ostaje 0.02 lot."));
  EXPECT_THAT(sent(), ::testing::Contains("✋ " + partial[0]));
}

TEST_F(PositionCommands, AnInterruptedCloseThatCannotBeSettledAsksForACheck) {
  const auto p = open(kAlfa, "XAUUSD", 0.04);
  const auto id = j->add_command("close", p.ticket, 0.5);
  j->take_command(id, kHalf);
  // With the terminal unreachable close_outcome cannot reach a result, whether by an error or by
  // finding nothing, so the row gets the general answer instead of a guess.
  sim->set_faults(SimFaults{.disconnected = true});
  floor().command_pass();
  EXPECT_EQ(answer_of(id), kCheck);
  sim->set_faults(SimFaults{});
  mt->connect();
  const auto held = mt->position_by_ticket(p.ticket);
  ASSERT_TRUE(held);
  EXPECT_EQ(held->volume, 0.04);
}

TEST_F(PositionCommands, ForeignOrMissingPositionIsNotTouched) {
  const auto foreign = open(999);
  const auto id = run("close", foreign.ticket);
  EXPECT_EQ(status_of(id), "error");
  EXPECT_EQ(answer_of(id), "pozicija više ne postoji (već zatvorena?)");
  // Looked up without the magic filter, since the floor's own look-up hides positions whose magic
  // number is not one of its desks'.
  EXPECT_TRUE(mt->position_by_ticket(foreign.ticket));
  EXPECT_EQ(answer_of(run("protect", 424242)), "pozicija više ne postoji (već zatvorena?)");
}

TEST_F(PositionCommands, BrokerRefusalLeavesEverythingAsItWas) {
  const auto p = open(kAlfa, "XAUUSD", 0.05);
  book(p);
  sim->set_faults(SimFaults{.refuse_orders = true});
  const auto id = run("close", p.ticket, 0.5);
  EXPECT_EQ(status_of(id), "error");
  EXPECT_EQ(answer_of(id), "broker je odbio zatvaranje");
  EXPECT_THAT(event_texts("reject"),
              ElementsAre("XAUUSD: ručno zatvaranje nije uspelo – broker odbio."));
  // A refused close returns before set_trade_volume, so the journal keeps the full volume.
  EXPECT_EQ(j->trade(p.ticket)->at("volume"), 0.05);
}

TEST_F(PositionCommands, BadFractionsAreRefused) {
  const auto p = open(kAlfa, "XAUUSD", 0.05);
  // The negative share is rejected before the note is written and before any order is sent, hence
  // the untouched volume below.
  EXPECT_THAT(answer_of(run("close", p.ticket, -0.5)), StartsWith("greška: "));
  EXPECT_EQ(mt->position_by_ticket(p.ticket)->volume, 0.05);
}

TEST_F(PositionCommands, GuardianCommandsWaitForTheSnapshot) {
  const auto p = open(kAlfa);
  // The command is finished as an error, not kept waiting, so it has to be given again once a
  // snapshot exists.
  EXPECT_EQ(answer_of(run("protect", p.ticket)),
            "sačekaj sekund – snimak pozicije još nije spreman");
  snapshot();
  const auto id = run("protect", p.ticket);
  EXPECT_NE(answer_of(id), "sačekaj sekund – snimak pozicije još nije spreman");
  EXPECT_THAT(answer_of(run("lock", p.ticket, 1.0, R"({"usd": 1000000})")),
              StartsWith("pozicija je na "));
}

TEST_F(PositionCommands, ExitPlanAmounts) {
  const auto p = open(kAlfa);
  snapshot();
  // Zero and null both count as a missing amount, and a plan with no amounts left is a removal.
  const auto removed = run("exit", p.ticket, 1.0, R"({"target": 0, "min": null})");
  EXPECT_EQ(status_of(removed), "done");
  EXPECT_EQ(answer_of(removed), "plan uklonjen");
  // An amount may arrive as text, so "150" is as good as 150.
  const auto set = run("exit", p.ticket, 1.0, R"({"target": "150", "min": 20, "step": 10})");
  EXPECT_EQ(status_of(set), "done");
  EXPECT_THAT(answer_of(set), StartsWith("plan postavljen: "));
  EXPECT_TRUE(j->exit_plan(p.ticket));
  const auto bad = run("exit", p.ticket, 1.0, R"({"target": "abc"})");
  EXPECT_EQ(status_of(bad), "error");
  EXPECT_THAT(answer_of(bad), StartsWith("greška: "));
  // The list must be non-empty to reach the type check, as an empty one counts as missing. The
  // "nan" of the next case does convert to a number and is stopped by the finiteness check.
  EXPECT_THAT(answer_of(run("exit", p.ticket, 1.0, R"({"target": [1]})")), StartsWith("greška: "));
  EXPECT_THAT(answer_of(run("lock", p.ticket, 1.0, R"({"usd": "nan"})")), StartsWith("greška: "));
}

TEST_F(PositionCommands, CloseWithoutSnapshotReportsTheTerminalRecord) {
  // No snapshot is taken here, so the guardian's record is built from the terminal's position by
  // manual_record, with the base symbol.
  const auto p = open(kAlfa, "XAUUSD", 0.05);
  book(p);
  const auto id = run("close", p.ticket);
  EXPECT_EQ(status_of(id), "done");
  const auto shadows = j->_all("SELECT * FROM shadow_trades WHERE kind='manual'");
  ASSERT_EQ(shadows.size(), 1u);
  EXPECT_EQ(shadows[0]["symbol"], "XAUUSD");
}

// What the broker booked for a close of `ticket`: the money of its newest exit deal, or of all its
// deals (the figure the journal books for the trade) with `whole`.
double booked(SimTerminal& sim, std::int64_t ticket, bool whole) {
  const auto deals = sim.history_deals_get(ticket);
  double all = 0.0;
  double last_exit = 0.0;
  for (const auto& d : deals.value()) {
    const double money = d.profit + d.commission + d.swap + d.fee.value_or(0.0);
    all += money;
    // Overwritten on each exit deal, so the last one in the history's order is the one returned.
    if (d.entry == mt5::DEAL_ENTRY_OUT) last_exit = money;
  }
  return whole ? all : last_exit;
}

struct BookedCase {
  const char* name;
  double fraction;
};
void PrintTo(const BookedCase& c, std::ostream* os) { *os << c.name; }

class BookedCloses : public PositionCommands, public ::testing::WithParamInterface<BookedCase> {};

// A manual close is reported with what the broker booked for it, in the answer, the event and the
// notice alike, and the mentor judges it by that figure: a close booked in profit is no loss,
// though the last snapshot (taken at the opening, spread and commission against it) said one.
TEST_P(BookedCloses, EveryMessageCarriesTheBookedResult) {
  const BookedCase c = GetParam();
  const bool whole = c.fraction >= 1.0;
  const auto p = open(kAlfa, "XAUUSD", 0.1);
  book(p);
  snapshot();
  // Guards the premise: the snapshot shows a loss, so judging the close by it would raise the
  // loss_close alert that the end of the test rules out. No later snapshot is taken.
  ASSERT_LT(Guardian::net_now(*floor().last_snap()->position(p.ticket)), 0.0);
  // The market moves in the position's favour well beyond its costs.
  for (int i = 0; i < 1440 && mt->position_by_ticket(p.ticket)->profit < 5.0; ++i) {
    // At most 1440 steps of a minute, one simulated day; the assertion after the loop stops the
    // test if the price never got there.
    clock.advance(1min);
  }
  ASSERT_GE(mt->position_by_ticket(p.ticket)->profit, 5.0);
  const auto id = run("close", p.ticket, c.fraction);
  ASSERT_EQ(status_of(id), "done");
  // Summed from the simulator's own deals, independently of the floor's settlement: all deals for
  // the whole position, the exit deal alone for the half.
  const double result = booked(*sim, p.ticket, whole);
  const std::string money = "(~" + py::signed_fixed(result, 2) + "$)";
  if (whole) {
    EXPECT_EQ(answer_of(id), "zatvorena cela pozicija " + money);
    EXPECT_THAT(event_texts("say"),
                ElementsAre("XAUUSD: ručno zatvaram celu poziciju " + money + "."));
    const auto shadow =
        j->_one("SELECT manual_pnl FROM shadow_trades WHERE src_ticket=?", {p.ticket});
    ASSERT_TRUE(shadow);
    EXPECT_DOUBLE_EQ(shadow->at(0).get<double>(), result);
  } else {
    EXPECT_EQ(answer_of(id), "zatvoreno 0.05 lot " + money + ", ostaje 0.05 lot");
    EXPECT_THAT(sent(), ::testing::Contains("✋ XAUUSD: ručno " + answer_of(id) + "."));
  }
  EXPECT_GT(result, 0.0);
  EXPECT_THAT(j->_all("SELECT * FROM mentor_alerts WHERE rule='loss_close'"), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Floor, BookedCloses,
                         ::testing::Values(BookedCase{"Whole", 1.0}, BookedCase{"Half", 0.5}),
                         [](const auto& info) { return std::string(info.param.name); });

// log10(0.01) is -2, giving 2 decimals. Steps of 1 and more give 0 and never a negative count.
TEST(VolumeStep, Decimals) {
  EXPECT_EQ(volume_step_decimals(0.01), 2);
  EXPECT_EQ(volume_step_decimals(0.1), 1);
  EXPECT_EQ(volume_step_decimals(0.001), 3);
  EXPECT_EQ(volume_step_decimals(1.0), 0);
  EXPECT_EQ(volume_step_decimals(5.0), 0);
}

}  // namespace
}  // namespace brontix::floortest
