// Runs the real executable as a worker in a temporary application folder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <thread>

#include "testing/fake_http.h"
#include "testing/temp_dir.h"
#include "testing/test_clock.h"
#include "testing/wait.h"

// Launches the built executable with --worker and judges it from outside, by its exit code and the
// log files it leaves. Each test writes config.yaml into its own temporary folder, copies the
// executable there, spawns it and reaps it with waitpid. The child inherits this process's
// environment through environ.
extern char** environ;

namespace brontix {
namespace {

namespace fs = std::filesystem;

// This process and every worker it starts trade on a fixed weekday and hour.
[[maybe_unused]] const std::string& kClock = testing::use_test_clock();

// Copies the executable into `dir` so that `dir` becomes its application folder.
fs::path install_exe(const testing::TempDir& dir) {
  dir.write("web/i18n.json", "{}");
  fs::path exe = dir / "brontix";
  fs::copy_file(BRONTIX_EXE, exe);
  return exe;
}

// Returns without waiting for the child, so the caller must pass the pid to wait_exit to reap it.
// Descriptors 1 and 2 go to /dev/null, which keeps worker output out of the test report.
pid_t start(const fs::path& exe, const char* arg) {
  pid_t pid = 0;
  std::string path = exe.string();
  char* argv[] = {path.data(), const_cast<char*>(arg), nullptr};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  EXPECT_EQ(posix_spawn(&pid, path.c_str(), &fa, nullptr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

// Blocks until the child ends. Death by a signal gives -1, so an expected 130 matches only a
// process that caught SIGINT and exited by itself with 128 + 2.
int wait_exit(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(WorkerStart, LogsInTheLineFormatAndEndsWith130OnInterrupt) {
  testing::TempDir dir;
  dir.write("config.yaml",
            "journal_path: data/journal.db\nmt5: {enabled: false}\n"
            "telegram: {enabled: false}\ndashboard: {phone_link: false, port: " +
                std::to_string(testing::closed_port()) + "}\n");
  auto exe = install_exe(dir);
  pid_t pid = start(exe, "--worker");
  fs::path log = dir / "logs/bot.log";
  std::string text;
  // A newline means the first line is complete; matching earlier could test half a line. The text
  // read here is kept for the check after exit.
  testing::eventually([&] {
    text = dir.read("logs/bot.log");
    return text.find('\n') != std::string::npos;
  });
  kill(pid, SIGINT);
  EXPECT_EQ(wait_exit(pid), 130);
  std::regex line(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d INFO    bot    \S.*)");
  std::string first = text.substr(0, text.find('\n'));
  EXPECT_TRUE(std::regex_match(first, line)) << first;
}

TEST(WorkerStart, BrokenConfigEndsWithCode1AndACrashLine) {
  testing::TempDir dir;
  // The flow sequence is never closed, so this is a YAML syntax error rather than a bad setting.
  dir.write("config.yaml", "a: [unclosed\n");
  auto exe = install_exe(dir);
  EXPECT_EQ(wait_exit(start(exe, "--worker")), 1);
  EXPECT_FALSE(dir.read("logs/crash.log").empty());
}

}  // namespace
}  // namespace brontix
