// The worker role's outer shell, run inside the stand-in program: exit statuses and the crash log.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <regex>

#include "supervisor/process.h"
#include "supervisor/test_support.h"

extern char** environ;

namespace brontix {
namespace {

using supervisor_testing::eventually;

// Runs the stand-in once in `dir` with its standard output and error going to out.txt.
pid_t run_standin(const testing::TempDir& dir, const std::string& line) {
  dir.write("standin.txt", line + "\n");
  // Removed so that nothing a previous run in this directory left in it carries over.
  std::filesystem::remove(dir / "standin.count");
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addchdir_np(&fa, dir.path().c_str());
  posix_spawn_file_actions_addopen(&fa, 1, (dir / "out.txt").c_str(), O_WRONLY | O_CREAT, 0600);
  // File actions run in the order they were added, so descriptor 1 is already out.txt when 2 is
  // made a copy of it.
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  std::string exe = STANDIN_EXE, flag = "--worker";
  char* argv[] = {exe.data(), flag.data(), nullptr};
  pid_t pid = 0;
  EXPECT_EQ(posix_spawn(&pid, exe.c_str(), &fa, nullptr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

int status_of(pid_t pid) {
  int st = 0;
  waitpid(pid, &st, 0);
  return exit_status_code(st);
}

TEST(WorkerRole, AnErrorIsRecordedInTheCrashLogAndEndsWith1) {
  testing::TempDir dir;
  EXPECT_EQ(status_of(run_standin(dir, "worker raise")), 1);
  EXPECT_EQ(status_of(run_standin(dir, "worker raise")), 1);
  const std::string log = dir.read("logs/crash.log");
  const std::regex entry(
      "\n===== \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d =====\n"
      "std::runtime_error: start-up failed\n");
  // Two runs append two entries of equal length, as the time stamp has a fixed width, so each half
  // of the log must be one whole entry.
  EXPECT_TRUE(std::regex_match(log.substr(0, log.size() / 2), entry)) << log;
  EXPECT_TRUE(std::regex_match(log.substr(log.size() / 2), entry)) << log;
  struct stat st {};
  ASSERT_EQ(stat((dir / "logs/crash.log").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_NE(dir.read("out.txt").find("start-up failed"), std::string::npos);
}

TEST(WorkerRole, AnExitRequestPassesItsStatusThrough) {
  testing::TempDir dir;
  EXPECT_EQ(status_of(run_standin(dir, "worker exit4")), 4);
  EXPECT_FALSE(std::filesystem::exists(dir / "logs/crash.log"));
}

TEST(WorkerRole, CtrlCWritesTheStopMessageAndEndsWith130) {
  testing::TempDir dir;
  const pid_t pid = run_standin(dir, "worker wait");
  // The signal waits for the ready file so that it cannot reach a child that is still starting.
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(dir / "ready"); }));
  kill(pid, SIGINT);
  // 130 is 128 plus 2, the number of SIGINT.
  EXPECT_EQ(status_of(pid), 130);
  EXPECT_EQ(dir.read("out.txt"),
            "\nbrontix: zaustavljen (Ctrl+C). Otvorene pozicije ostaju kod brokera sa svojim "
            "SL/TP.\n");
}

}  // namespace
}  // namespace brontix
