// The keeper against a stand-in worker whose exit statuses are scripted per start.
#include "supervisor/supervisor.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <thread>

#include "supervisor/program.h"
#include "supervisor/test_support.h"

namespace brontix {
namespace {

using supervisor_testing::eventually;
using supervisor_testing::FakeIcon;
using supervisor_testing::KeeperFixture;
using supervisor_testing::process_gone;

// KeeperFixture is a second base both here and in StopStatus, so plain and parameterised tests
// share the same helpers.
class Keeper : public ::testing::Test, public KeeperFixture {};

// Seven failures give seven pauses: 5 doubles up to 80, then 160 is cut to 120 and stays there.
// Signal 15 arrives as -15 and counts as an ordinary failure. The eighth start exits with 4, which
// ends the loop without a pause.
TEST_F(Keeper, BackOffDoublesUpTo120AndAStopStatusEndsTheKeeping) {
  script("exit 1\nexit 1\nexit 1\nexit 1\nexit 1\nsignal 15\nexit 1\nexit 4\n");
  Supervisor sup(options());
  auto icon = std::make_shared<FakeIcon>();
  sup.icon.store(icon);
  sup.loop();
  EXPECT_EQ(recorded(), (std::vector<int>{5, 10, 20, 40, 80, 120, 120}));
  EXPECT_EQ(sup.started(), 8);
  EXPECT_TRUE(sup.stop);
  EXPECT_EQ(icon->stops, 1);
}

// The third start exits with 0, so its own pause is 5 again and the doubling begins anew with 10
// and 20. Status 130 ends the sixth start without a pause.
TEST_F(Keeper, OnlyStatusZeroResetsTheBackOff) {
  script("exit 1\nexit 1\nexit 0\nexit 1\nexit 1\nexit 130\n");
  Supervisor sup(options());
  sup.loop();
  EXPECT_EQ(recorded(), (std::vector<int>{5, 10, 5, 10, 20}));
  EXPECT_EQ(sup.started(), 6);
}

// One scripted worker ending; `stops` tells whether the keeper must give up after it.
struct StopCase {
  const char* name;
  const char* line;
  bool stops;
};
// Makes gtest print the case name instead of the raw bytes of the struct.
void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

class StopStatus : public ::testing::TestWithParam<StopCase>, public KeeperFixture {};

TEST_P(StopStatus, DecidesWhetherAWorkerIsStartedAgain) {
  // After the scripted start, a second start ends the keeping with status 4.
  script(std::string(GetParam().line) + "\n");
  Supervisor sup(options());
  sup.loop();
  // A stop status means one start and no pause. Otherwise there is one pause of 5 s and a second
  // start.
  EXPECT_EQ(sup.started(), GetParam().stops ? 1 : 2);
  EXPECT_EQ(recorded(), GetParam().stops ? std::vector<int>{} : std::vector<int>{5});
}

// The names become part of the test names, so they must be unique and use only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Keeper, StopStatus,
                         ::testing::Values(StopCase{"duplicate", "exit 4", true},
                                           StopCase{"ctrl_c", "exit 130", true},
                                           StopCase{"interrupt_signal", "signal 2", true},
                                           StopCase{"crash", "exit 1", false},
                                           StopCase{"killed", "signal 9", false},
                                           StopCase{"status_3", "exit 3", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// -1073741510 is 3221225786 minus 2^32, the same 32 bits read as signed. -2 stands for death by
// SIGINT, while plain 2 is an ordinary exit code and must not match.
TEST(UserCodes, HoldTheWindowsInterruptStatusesToo) {
  for (long long c : {130LL, 3221225786LL, -1073741510LL, -2LL}) EXPECT_TRUE(is_user_code(c)) << c;
  for (long long c : {0LL, 1LL, 4LL, -9LL, -15LL, 2LL}) EXPECT_FALSE(is_user_code(c)) << c;
}

// With `stop` already set the body of the keeping loop is never entered, yet `loop` still reaches
// `_stop_icon` at its end.
TEST_F(Keeper, StopSetBeforeTheStartStillSweepsButStartsNothing) {
  Supervisor sup(options());
  auto icon = std::make_shared<FakeIcon>();
  sup.icon.store(icon);
  sup.stop = true;
  sup.loop();
  EXPECT_EQ(sup.started(), 0);
  EXPECT_EQ(sup.proc(), nullptr);
  EXPECT_EQ(icon->stops, 1);
}

// Here the keeper runs in a thread of its own, as in `restart` and `quit` being called from
// outside while `loop` blocks in `wait`.
TEST_F(Keeper, RestartKillsTheRunningWorkerAndQuitStartsNoOther) {
  script("child-run\nrun\nrun\n");
  Supervisor sup(options());
  std::thread keeper([&] { sup.loop(); });
  // The child's id must be known before the restart, or its death could not be checked afterwards.
  ASSERT_TRUE(eventually([&] { return sup.proc() && child_pid() > 0; }));
  const auto first = sup.proc();
  const pid_t child = child_pid();
  sup.restart();
  EXPECT_TRUE(supervisor_testing::process_gone(first->pid()));
  // The keeper waits for the same process; whichever thread comes second gets the stored status.
  EXPECT_EQ(first->wait(), -SIGKILL);
  EXPECT_TRUE(eventually([&] { return process_gone(child); })) << "the worker's child survived";
  ASSERT_TRUE(eventually([&] { return sup.started() == 2; }));
  // `loop` sets `proc_` before it raises the count, so at a count of 2 this is the second worker.
  const auto second = sup.proc();
  sup.quit();
  keeper.join();
  EXPECT_TRUE(second->ended());
  EXPECT_EQ(sup.started(), 2);
  // The one pause follows the restart, where status -9 counts as a failure. After `quit` the loop
  // breaks before pausing.
  EXPECT_EQ(recorded(), std::vector<int>{5});
}

// Before the first start `proc_` is null, so there is nothing to kill, and a restart must not set
// `stop`.
TEST_F(Keeper, RestartWithoutAWorkerDoesNothing) {
  Supervisor sup(options());
  sup.restart();
  EXPECT_FALSE(sup.stop);
  EXPECT_EQ(sup.started(), 0);
}

TEST_F(Keeper, QuitDuringTheBackOffStartsNoFurtherWorker) {
  script("exit 1\nrun\n");
  Supervisor* s = nullptr;
  // The hook runs on the keeper's own thread in the middle of `loop`, so `quit` must not need a
  // lock that the pausing keeper holds. It reaches the supervisor through a pointer because `sup`
  // is built later; `s` has to be set before `loop` runs.
  on_pause = [&](int) { s->quit(); };
  Supervisor sup(options());
  s = &sup;
  sup.loop();
  EXPECT_EQ(sup.started(), 1);
}

// The worker exits by itself, so no `kill_tree` is involved: the group kill inside
// `WorkerProcess::wait` has to end the child.
TEST_F(Keeper, AChildOfAnEndedWorkerDiesWithIt) {
  script("child-exit 1\n");
  Supervisor sup(options());
  sup.loop();
  ASSERT_GT(child_pid(), 0);
  EXPECT_TRUE(eventually([&] { return process_gone(child_pid()); }));
}

// A failed spawn leaves no process to wait for, so the keeper goes straight to the pause and
// doubles it as after a crash. Setting `stop` in the third pause ends the loop after 5, 10 and 20,
// with the start count still 0.
TEST_F(Keeper, AFailedStartIsRetriedWithTheSameBackOff) {
  auto opt = options();
  opt.worker_argv = {(dir / "missing-program").string(), "--worker"};
  Supervisor* s = nullptr;
  on_pause = [&](int) {
    if (recorded().size() == 3) s->stop = true;
  };
  Supervisor sup(opt);
  s = &sup;
  ::testing::internal::CaptureStdout();
  sup.loop();
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(recorded(), (std::vector<int>{5, 10, 20}));
  EXPECT_EQ(sup.started(), 0);
  EXPECT_NE(out.find("Radnik nije pokrenut ("), std::string::npos) << out;
}

TEST_F(Keeper, TheRealPauseEndsEarlyOnQuit) {
  script("exit 1\n");
  auto opt = options();
  opt.sleep = nullptr;  // the real 5 s pause, cut short below
  Supervisor sup(opt);
  std::thread keeper([&] { sup.loop(); });
  // The first worker must have been collected, so that the keeper is at its pause or just before
  // it. In either case `quit` prevents a second start.
  ASSERT_TRUE(eventually([&] { return sup.proc() && sup.proc()->ended(); }));
  sup.quit();
  keeper.join();
  EXPECT_EQ(sup.started(), 1);
}

struct PortCase {
  const char* name;
  const char* config;  // nullptr: no file
  int port;
};
void PrintTo(const PortCase& c, std::ostream* os) { *os << c.name; }

// Needs no worker or Supervisor, since `read_dashboard_port` is a free function that takes just
// the folder.
class DashboardPort : public ::testing::TestWithParam<PortCase> {};

TEST_P(DashboardPort, IsReadFromConfigOr8787) {
  testing::TempDir dir;
  // A null `config` leaves the folder without a file, whereas "" creates an empty one; both must
  // give 8787.
  if (GetParam().config) dir.write("config.yaml", GetParam().config);
  EXPECT_EQ(read_dashboard_port(dir.path()), GetParam().port);
}

// Only a value that converts to an integer replaces the default, so the number 9001 and the quoted
// '9002' pass. A null section is treated like an empty one, and text that is not valid YAML falls
// back as well.
INSTANTIATE_TEST_SUITE_P(
    Supervisor, DashboardPort,
    ::testing::Values(PortCase{"no_file", nullptr, 8787}, PortCase{"empty", "", 8787},
                      PortCase{"list", "- a\n- b\n", 8787},
                      PortCase{"dashboard_null", "dashboard:\n", 8787},
                      PortCase{"dashboard_empty", "dashboard: {}\n", 8787},
                      PortCase{"dashboard_text", "dashboard: abc\n", 8787},
                      PortCase{"no_port", "dashboard:\n  phone_link: false\n", 8787},
                      PortCase{"port_word", "dashboard:\n  port: abc\n", 8787},
                      PortCase{"port_number", "dashboard:\n  port: 9001\n", 9001},
                      PortCase{"port_quoted", "dashboard:\n  port: '9002'\n", 9002},
                      PortCase{"not_yaml", "a: [unclosed\n", 8787}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace brontix
