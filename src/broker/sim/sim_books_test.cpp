// The simulated terminal's saved books: restarts that keep the past, saves that are durable or
// undone, a writer killed at random points, and state files checked field by field.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <set>

#include "broker/sim/book.h"
#include "broker/sim/sim_test_support.h"
#include "core/json.h"
#include "core/py.h"
#include "testing/temp_dir.h"

namespace brontix {
namespace {

using simtest::connected;
using simtest::seconds;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The clocks in these tests start here, or a few seconds later in the kill test. The forex week is
// open at this hour, so orders can be sent at once and no test depends on the real time.
const UtcTime kT0 = simtest::wednesday_noon();
// kT0 on the server clock (UTC + 2 h).
const std::int64_t kServerNow =
    std::chrono::floor<std::chrono::seconds>(kT0).time_since_epoch().count() + 7200;

// Type 0 buys and 1 sells, and a stop or target of 0 means none. With `position` left at its
// default the order opens a position; a caller that wants to close one sets `position` on the
// result and passes the opposite type.
TerminalOrderRequest market(const std::string& symbol, int type, double volume, double sl = 0,
                            double tp = 0) {
  TerminalOrderRequest r;
  r.symbol = symbol;
  r.volume = volume;
  r.type = type;
  r.sl = sl;
  r.tp = tp;
  r.magic = 8;
  r.comment = "brx-books";
  return r;
}

// Only the stop is filled in and the target keeps the request's default, so this suits positions
// opened without a target, as those in these tests are.
TerminalOrderRequest move_stop(std::int64_t ticket, double sl) {
  TerminalOrderRequest r;
  r.action = mt5::TRADE_ACTION_SLTP;
  r.position = ticket;
  r.sl = sl;
  return r;
}

// Bars from `from` to `to`, given in UTC. The terminal takes its times on the server clock, hence
// the two hours added to both. The result is dereferenced unchecked, so the call must succeed.
std::vector<TerminalRate> m1(SimTerminal& sim, UtcTime from, UtcTime to) {
  return *sim.copy_rates_range("EURUSD", mt5::TIMEFRAME_M1, from + 2h, to + 2h);
}

// --- Restarts -------------------------------------------------------------------------------

struct RestartCase {
  // How far both clocks jump between the first terminal's end and the restart.
  int days;
  bool history;
};

// GoogleTest finds this by argument-dependent lookup and uses it to show the parameter in failure
// messages instead of its raw bytes.
void PrintTo(const RestartCase& c, std::ostream* os) {
  *os << c.days << " days, " << (c.history ? "history file" : "synthetic");
}

class SimRestartLater : public ::testing::TestWithParam<RestartCase> {};

// A terminal restarted days later shows the same past and the same books as one that ran
// through: replayed history keeps its anchoring and stops are checked against the same prices.
TEST_P(SimRestartLater, KeepsThePastPositionsAndBalance) {
  const RestartCase c = GetParam();
  testing::TempDir dir;
  SimConfig base;
  base.seed = 99;
  if (c.history) {
    // Eight days of EURUSD ending two days before now, written as if exported a week earlier.
    SimConfig seven;
    // A seed other than the 99 of the terminals under test, so the replayed bars differ from what
    // those terminals would generate themselves.
    seven.seed = 7;
    ManualClock clock(kT0);
    auto source = connected(seven, clock);
    std::string text = "time,open,high,low,close,tick_volume,spread\n";
    for (const auto& b : m1(*source, kT0 - std::chrono::days(10), kT0 - std::chrono::days(2))) {
      // Bar times are server times and are moved back by exactly 7 days, which keeps every bar on
      // its weekday and hour. The newest bar, two days before kT0, is therefore written as nine
      // days before it.
      text += sim::format_date_time(seconds(b.time) - 7 * 86400) + "," + py::repr(b.open) + "," +
              py::repr(b.high) + "," + py::repr(b.low) + "," + py::repr(b.close) + "," +
              std::to_string(b.tick_volume) + "," + std::to_string(b.spread) + "\n";
    }
    dir.write("history/EURUSD_M1.csv", text);
    base.history_dir = dir / "history";
  }
  // The two configurations differ only in the state file, so any difference found below comes from
  // saving and restarting, not from the seed or the history.
  SimConfig saved = base;
  saved.state_file = dir / "sim_state.json";

  ManualClock through_clock(kT0), restart_clock(kT0);
  auto through = connected(base, through_clock);
  std::vector<TerminalRate> past;
  {
    auto first = connected(saved, restart_clock);
    // One bid sets the stop and target for both terminals, so their positions start out identical.
    // Over the longer jumps either level may be hit, and both terminals must then agree on it.
    const double bid = first->symbol_info_tick("EURUSD")->bid;
    for (SimTerminal* s : {through.get(), first.get()}) {
      ASSERT_EQ(s->order_send(market("EURUSD", 0, 1.0, bid - 0.0100, bid + 0.0150))->retcode,
                mt5::TRADE_RETCODE_DONE);
      ASSERT_EQ(s->order_send(market("GBPUSD", 1, 0.5))->retcode, mt5::TRADE_RETCODE_DONE);
    }
    past = m1(*first, kT0 - std::chrono::days(6), kT0 - 1h);
    // Keeps the comparison after the restart from passing on an empty or nearly empty range. The
    // span is 8580 minutes, or 5700 without the 48 hours of the closed weekend.
    ASSERT_GT(past.size(), 3000u);
  }
  // The first terminal was destroyed at the end of the block above, so its books miss the whole
  // jump and the restarted one has to catch up from the state file.
  through_clock.advance(std::chrono::days(c.days));
  restart_clock.advance(std::chrono::days(c.days));
  auto later = connected(saved, restart_clock);

  EXPECT_EQ(m1(*later, kT0 - std::chrono::days(6), kT0 - 1h), past);
  const auto want = *through->positions_get({});
  const auto got = *later->positions_get({});
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].ticket, want[i].ticket);
    // Prices and money are compared exactly, not within a tolerance: the same seed, history and
    // orders must lead to the same doubles whether or not the terminal was restarted in between.
    EXPECT_EQ(got[i].price_current, want[i].price_current);
    EXPECT_EQ(got[i].profit, want[i].profit);
    EXPECT_EQ(got[i].swap, want[i].swap);
  }
  EXPECT_EQ(later->account_info()->balance, through->account_info()->balance);
  EXPECT_EQ(later->account_info()->equity, through->account_info()->equity);
  EXPECT_EQ(*later->history_deals_get(1000001), *through->history_deals_get(1000001));
}

INSTANTIATE_TEST_SUITE_P(Days, SimRestartLater,
                         ::testing::Values(RestartCase{1, false}, RestartCase{7, false},
                                           RestartCase{30, false}, RestartCase{1, true},
                                           RestartCase{7, true}, RestartCase{30, true}),
                         [](const ::testing::TestParamInfo<RestartCase>& info) {
                           // Test names must be unique and may not hold spaces or punctuation, so
                           // the `PrintTo` text cannot serve here. {7, true} becomes
                           // "7DaysWithHistory".
                           return std::to_string(info.param.days) + "Days" +
                                  (info.param.history ? "WithHistory" : "Synthetic");
                         });

TEST(SimBooks, HowFarStopsWereCheckedIsSavedAtShutdownAndDestruction) {
  testing::TempDir dir;
  SimConfig c;
  c.state_file = dir / "sim_state.json";
  ManualClock clock(kT0);
  {
    auto sim = connected(c, clock);
    clock.advance(10min);
    sim->account_info();  // brings the books to now without changing them
    sim->shutdown();
    EXPECT_EQ(py::loads(dir.read("sim_state.json"))["checked_to"].get<std::int64_t>(),
              seconds(sim->server_now()));
    // The same object is opened again after its shutdown. This time the block ends without a
    // shutdown, so the second save has to come from the destructor.
    sim->initialize();
    clock.advance(5min);
    sim->account_info();
  }
  // 10 minutes before the shutdown and 5 after it make 15, counted from kT0 on the server clock.
  EXPECT_EQ(py::loads(dir.read("sim_state.json"))["checked_to"].get<std::int64_t>(),
            kServerNow + 15 * 60);
}

// --- Saving ---------------------------------------------------------------------------------

TEST(SimBooks, ASaveDoesNotRewriteTheDealHistory) {
  testing::TempDir dir;
  SimConfig c;
  c.state_file = dir / "sim_state.json";
  ManualClock clock(kT0);
  auto sim = connected(c, clock);
  const double bid = sim->symbol_info_tick("EURUSD")->bid;
  std::int64_t ticket = 0;
  // Each order opens its own position and adds a deal. The last ticket is kept for the stop move
  // below.
  for (int i = 0; i < 20; ++i) ticket = sim->order_send(market("EURUSD", 0, 0.01))->order;
  const auto log_size = fs::file_size(dir / "sim_state.json.deals");
  const auto state_size = fs::file_size(c.state_file);
  // Twenty positions leave about 400 bytes for each, which bounds what a save writes.
  EXPECT_LT(state_size, 8000u);
  // A stop move writes no deal and a state file of the same size.
  ASSERT_EQ(sim->order_send(move_stop(ticket, bid - 0.0050))->retcode, mt5::TRADE_RETCODE_DONE);
  EXPECT_EQ(fs::file_size(dir / "sim_state.json.deals"), log_size);
  // The margin covers the stop's extra digits, as 0.0 becomes a full price.
  EXPECT_LT(fs::file_size(c.state_file), state_size + 100);
  // Both files are the owner's only.
  for (const auto& f : {c.state_file, dir / "sim_state.json.deals"}) {
    EXPECT_EQ(fs::status(f).permissions() & (fs::perms::group_all | fs::perms::others_all),
              fs::perms::none);
  }
}

TEST(SimBooks, AChangeThatCannotBeSavedIsUndoneAndNotAnsweredDone) {
  testing::TempDir dir;
  SimConfig c;
  c.state_file = dir / "sim_state.json";
  ManualClock clock(kT0);
  simtest::LogCapture log;
  auto sim = connected(c, clock);
  const double bid = sim->symbol_info_tick("EURUSD")->bid;
  // Saved before the fault is set up, so it is the one position that must survive each failed
  // change unaltered.
  const auto kept = *sim->order_send(market("EURUSD", 0, 0.2));
  ASSERT_EQ(kept.retcode, mt5::TRADE_RETCODE_DONE);
  const double balance = sim->account_info()->balance;

  // A folder where the temporary state file goes: every save fails.
  dir.write("sim_state.json.tmp/blocker", "x");
  // An opening, a stop move and a close are each tried while saving fails, since each changes a
  // different part of the books. All three must be refused with the same code.
  const auto lost = *sim->order_send(market("EURUSD", 0, 0.3));
  EXPECT_EQ(lost.retcode, 10011);
  const auto moved = *sim->order_send(move_stop(kept.order, bid - 0.0050));
  EXPECT_EQ(moved.retcode, 10011);
  auto close = market("EURUSD", 1, 0.2);
  close.position = kept.order;
  EXPECT_EQ(sim->order_send(close)->retcode, 10011);
  // One position left shows that neither the failed opening nor the failed close stayed in memory;
  // the stop and the balance below cover the rest.
  ASSERT_EQ(sim->positions_get({})->size(), 1u);
  EXPECT_EQ(sim->positions_get({})->at(0).sl, 0.0);
  EXPECT_EQ(sim->account_info()->balance, balance);
  EXPECT_NE(log.text().find("error Simulator: stanje nije sačuvano"), std::string::npos);

  // The obstacle goes while the same terminal keeps running, so the next order also shows that a
  // failed save does not block later ones.
  fs::remove_all(dir / "sim_state.json.tmp");
  const auto next = *sim->order_send(market("GBPUSD", 1, 0.1));
  EXPECT_EQ(next.retcode, mt5::TRADE_RETCODE_DONE);
  const auto deals = *sim->history_deals_get(next.order);
  // The old terminal must be gone before another opens the same state file, as its destructor
  // saves too.
  sim.reset();

  auto again = connected(c, clock);
  const auto after = *again->positions_get({});
  ASSERT_EQ(after.size(), 2u);
  EXPECT_EQ(after[0].ticket, kept.order);
  EXPECT_EQ(after[1].ticket, next.order);
  EXPECT_EQ(*again->history_deals_get(next.order), deals);
  // A file set aside would mean that the failed saves had left unusable books behind.
  EXPECT_FALSE(fs::exists(dir / "sim_state.json.bad"));
}

TEST(SimBooks, ALinkPlantedAsTheTemporaryFileIsNotFollowed) {
  testing::TempDir dir;
  dir.write("elsewhere.txt", "keep");
  // Opening this name for plain writing would follow the link and overwrite elsewhere.txt.
  fs::create_symlink(dir / "elsewhere.txt", dir / "sim_state.json.tmp");
  SimConfig c;
  c.state_file = dir / "sim_state.json";
  ManualClock clock(kT0);
  auto sim = connected(c, clock);
  EXPECT_EQ(sim->order_send(market("EURUSD", 0, 0.1))->retcode, mt5::TRADE_RETCODE_DONE);
  EXPECT_EQ(dir.read("elsewhere.txt"), "keep");
  // Renaming the link instead of a new file would put the link itself in the state file's place,
  // and the text check above would not notice that.
  EXPECT_FALSE(fs::is_symlink(c.state_file));
}

// A writer killed at random points (between and inside saves) leaves books that open, hold every
// order it confirmed, and whose deal log agrees with the state.
TEST(SimBooks, AWriterKilledAtRandomPointsLosesNothingItConfirmed) {
  testing::TempDir dir;
  SimConfig c;
  c.state_file = dir / "sim_state.json";
  // Large enough that the margin and commission of many small orders never stop the writer, whose
  // positions add up over all 12 rounds.
  c.balance = 1e9;
  // The fixed seed makes the number of tickets read per round repeatable. Where exactly the kill
  // lands still depends on timing.
  std::mt19937 rng(20251217);
  std::vector<std::int64_t> confirmed;
  for (int round = 0; round < 12; ++round) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // The child never leaves this block: it loops until it is killed or calls `_exit`. `_exit`
    // skips destructors, so the child cannot remove the temporary folder that the parent still
    // uses.
    if (pid == 0) {
      ::close(fds[0]);
      // Each round starts a second later than the one before, so a writer's clock never stands
      // behind the times already saved.
      ManualClock clock(kT0 + std::chrono::seconds(round));
      SimTerminal sim(c, clock);
      sim.initialize();
      const double bid = sim.symbol_info_tick("EURUSD")->bid;
      for (int i = 0;; ++i) {
        const auto r = sim.order_send(market("EURUSD", 0, 0.01));
        if (!r || r->retcode != mt5::TRADE_RETCODE_DONE) ::_exit(2);
        sim.order_send(move_stop(r->order, bid - 0.0100 - 0.00001 * (i % 50)));
        // A ticket goes into the pipe only after `order_send` answered done, so whatever the
        // parent reads was confirmed. So small a pipe write is atomic, and a kill cannot leave
        // half a ticket.
        if (::write(fds[1], &r->order, sizeof r->order) != sizeof r->order) ::_exit(3);
      }
    }
    ::close(fds[1]);
    const int want = std::uniform_int_distribution<int>(1, 25)(rng);
    for (int n = 0; n < want; ++n) {
      std::int64_t ticket = 0;
      ASSERT_EQ(::read(fds[0], &ticket, sizeof ticket), static_cast<ssize_t>(sizeof ticket));
      confirmed.push_back(ticket);
    }
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Orders the writer confirmed after the ones read, before it died.
    std::int64_t ticket = 0;
    // Ends at end of file, which comes only because the parent closed its own write end above and
    // the child's closed with its death.
    while (::read(fds[0], &ticket, sizeof ticket) == static_cast<ssize_t>(sizeof ticket)) {
      confirmed.push_back(ticket);
    }
    ::close(fds[0]);
    // A writer that gave up by itself exits with 2 or 3 instead. That fails here rather than
    // passing as a kill.
    ASSERT_TRUE(WIFSIGNALED(status)) << "round " << round;

    const auto state = sim::load_book(c.state_file, kServerNow + 86400);  // throws when torn
    ASSERT_TRUE(state);
    std::set<std::int64_t> open;
    for (const auto& p : state->positions) open.insert(p.ticket);
    for (std::int64_t t : confirmed) EXPECT_TRUE(open.count(t)) << "round " << round;
    // The extra one is an order saved just before the kill whose ticket never reached the pipe.
    // With 40 tickets confirmed, 40 or 41 positions may be open.
    EXPECT_LE(open.size(), confirmed.size() + 1);
    EXPECT_EQ(state->deals.size(), open.size() + 1);  // the deposit and each opening
    // Takes over such an unreported order, so that later rounds require it as well and the
    // allowance stays at one instead of growing each round.
    confirmed.assign(open.begin(), open.end());
  }
  EXPECT_FALSE(fs::exists(dir / "sim_state.json.bad"));
}

// --- Reading a state file -------------------------------------------------------------------

// A state file of the first format (deals inline) with a deposit and one EURUSD buy, saved an
// hour before kT0.
Value good_state() {
  // On the server clock, like the other times in the file.
  const std::int64_t t = kServerNow - 3600;
  Value deposit = {
      {"ticket", 2000001}, {"order", 0},   {"time", t},         {"time_msc", t * 1000},
      {"type", 2},         {"entry", 0},   {"magic", 0},        {"position_id", 0},
      {"volume", 0.0},     {"price", 0.0}, {"commission", 0.0}, {"swap", 0.0},
      {"profit", 10000.0}, {"fee", 0.0},   {"symbol", ""},      {"comment", "Deposit"}};
  Value buy = {
      {"ticket", 2000002}, {"order", 1000001}, {"time", t},           {"time_msc", t * 1000},
      {"type", 0},         {"entry", 0},       {"magic", 3},          {"position_id", 1000001},
      {"volume", 0.1},     {"price", 1.17},    {"commission", -0.35}, {"swap", 0.0},
      {"profit", 0.0},     {"fee", 0.0},       {"symbol", "EURUSD"},  {"comment", "x"}};
  Value pos = {
      {"ticket", 1000001}, {"identifier", 1000001}, {"symbol", "EURUSD"}, {"type", 0}, {"magic", 3},
      {"volume", 0.1},     {"price_open", 1.17},    {"sl", 0.0},          {"tp", 0.0}, {"time", t},
      {"time_update", t},  {"comment", "x"}};
  // The parts must agree, since the bad states below each break one such rule: the balance is the
  // deposit less the commission, 10000 - 0.35 = 9999.65, and each counter is one above the highest
  // number used, 1000001 and 2000002.
  return {{"version", 1},
          {"login", 5012345},
          {"balance", 9999.65},
          {"next_order", 1000002},
          {"next_deal", 2000003},
          {"checked_to", t},
          {"positions", Value::array({pos})},
          {"deals", Value::array({deposit, buy})}};
}

TEST(SimBooks, AStateFileOfTheFirstFormatIsReadAndMovedToTheDealLog) {
  testing::TempDir dir;
  dir.write("sim_state.json", py::dumps(good_state()));
  SimConfig c;
  c.state_file = dir / "sim_state.json";
  // Differs from the saved 9999.65, so the balance check shows that the file wins over the
  // configuration.
  c.balance = 500;
  ManualClock clock(kT0);
  {
    auto sim = connected(c, clock);
    ASSERT_EQ(sim->positions_get({})->size(), 1u);
    EXPECT_EQ(sim->account_info()->balance, 9999.65);
    // A sell that names no position opens a second one beside the buy instead of closing it, hence
    // the two positions after the reopening.
    EXPECT_EQ(sim->order_send(market("EURUSD", 1, 0.1))->retcode, mt5::TRADE_RETCODE_DONE);
  }
  EXPECT_EQ(py::loads(dir.read("sim_state.json"))["version"], 2);
  auto sim = connected(c, clock);
  // Just the buy: the deposit has position_id 0 and does not belong to this position.
  EXPECT_EQ(sim->history_deals_get(1000001)->size(), 1u);
  EXPECT_EQ(sim->positions_get({})->size(), 2u);
}

struct BadState {
  const char* name;
  // Edits a fresh `good_state`, so each case differs from a readable file in just the one respect
  // its name gives.
  std::function<void(Value&)> spoil;
  const char* raw_from = nullptr;  // text replaced in the written file, for values JSON lacks
  const char* raw_to = nullptr;
};

void PrintTo(const BadState& c, std::ostream* os) { *os << c.name; }

class SimBadState : public ::testing::TestWithParam<BadState> {};

TEST_P(SimBadState, IsSetAsideBesideEarlierOnesForANewAccount) {
  testing::TempDir dir;
  // Takes the first name for a rejected file, so the test also shows that an earlier one is not
  // overwritten.
  dir.write("sim_state.json.bad", "earlier");
  Value v = good_state();
  GetParam().spoil(v);
  std::string text = py::dumps(v);
  if (GetParam().raw_from) {
    // The cases that need NaN or Infinity first store 0.123456, a number found nowhere else in the
    // file, and swap its text here.
    const auto at = text.find(GetParam().raw_from);
    ASSERT_NE(at, std::string::npos);
    text.replace(at, std::strlen(GetParam().raw_from), GetParam().raw_to);
  }
  dir.write("sim_state.json", text);
  SimConfig c;
  c.state_file = dir / "sim_state.json";
  c.balance = 2500;
  ManualClock clock(kT0);
  simtest::LogCapture log;
  auto sim = connected(c, clock);
  EXPECT_EQ(sim->account_info()->balance, 2500.0);
  EXPECT_TRUE(sim->positions_get({})->empty());
  EXPECT_EQ(dir.read("sim_state.json.bad"), "earlier");
  EXPECT_EQ(dir.read("sim_state.json.bad.1"), text);
  EXPECT_NE(log.text().find("error Simulator: stanje nije upotrebljivo"), std::string::npos);
  // Stops work from now on.
  const double bid = sim->symbol_info_tick("EURUSD")->bid;
  // Stop and target lie only 0.0003 either side of the bid, so two hours of weekday trading are
  // expected to reach one of them. A bad `checked_to` carried over from the rejected file could
  // keep them from being checked.
  ASSERT_EQ(sim->order_send(market("EURUSD", 0, 0.1, bid - 0.0003, bid + 0.0003))->retcode,
            mt5::TRADE_RETCODE_DONE);
  clock.advance(2h);
  EXPECT_TRUE(sim->positions_get({})->empty());
}

INSTANTIATE_TEST_SUITE_P(
    Fields, SimBadState,
    ::testing::Values(
        BadState{"NanVolume", [](Value& v) { v["positions"][0]["volume"] = 0.123456; }, "0.123456",
                 "NaN"},
        BadState{"NegativeVolume", [](Value& v) { v["positions"][0]["volume"] = -0.1; }},
        BadState{"NegativePrice", [](Value& v) { v["positions"][0]["price_open"] = -1.17; }},
        BadState{"InfiniteBalance", [](Value& v) { v["balance"] = 0.123456; }, "0.123456",
                 "Infinity"},
        BadState{"BalanceTheDealsDoNotMake", [](Value& v) { v["balance"] = -50.0; }},
        BadState{"DealTimeAtTheLargestInteger",
                 [](Value& v) { v["deals"][1]["time"] = INT64_MAX; }},
        BadState{"TypeOfAHugeNumber", [](Value& v) { v["positions"][0]["type"] = 1e300; }},
        BadState{"OrderCounterAtTheLargestInteger", [](Value& v) { v["next_order"] = INT64_MAX; }},
        BadState{"CheckedToInTheFuture",
                 [](Value& v) { v["checked_to"] = v["checked_to"].get<std::int64_t>() + 86400; }},
        BadState{"OpenedInTheFuture", [](Value& v) { v["positions"][0]["time"] = 4102444800LL; }},
        BadState{"TicketNotBelowItsCounter", [](Value& v) { v["next_order"] = 1000001; }},
        BadState{"RepeatedPosition", [](Value& v) { v["positions"].push_back(v["positions"][0]); }},
        BadState{"NotAnObject",
                 [](Value& v) {
                   // Still valid JSON, so it is the shape that must be rejected, not the syntax.
                   v = Value::array({1, 2});
                 }}),
    [](const ::testing::TestParamInfo<BadState>& info) { return std::string(info.param.name); });

TEST(SimBooks, APositionOnAnInstrumentNoLongerOfferedIsClosedAtItsOpenPrice) {
  testing::TempDir dir;
  Value v = good_state();
  // Position and opening deal are renamed together; otherwise they would disagree about the symbol
  // and the test would no longer be about the missing instrument alone.
  v["positions"][0]["symbol"] = "EURUSD.old";
  v["deals"][1]["symbol"] = "EURUSD.old";
  dir.write("sim_state.json", py::dumps(v));
  SimConfig c;
  c.state_file = dir / "sim_state.json";
  ManualClock clock(kT0);
  simtest::LogCapture log;
  auto sim = connected(c, clock);
  EXPECT_TRUE(sim->positions_get({})->empty());
  const auto deals = *sim->history_deals_get(1000001);
  // The opening from the file and the closing added on loading. Closing at the open price of 1.17
  // gives no profit, so the balance stays at 9999.65.
  ASSERT_EQ(deals.size(), 2u);
  EXPECT_EQ(deals[1].entry, mt5::DEAL_ENTRY_OUT);
  EXPECT_EQ(deals[1].price, 1.17);
  EXPECT_EQ(deals[1].profit, 0.0);
  EXPECT_EQ(sim->account_info()->balance, 9999.65);
  EXPECT_NE(log.text().find("warning Simulator: pozicija 1000001"), std::string::npos);
  EXPECT_FALSE(fs::exists(dir / "sim_state.json.bad"));
}

}  // namespace
}  // namespace brontix
