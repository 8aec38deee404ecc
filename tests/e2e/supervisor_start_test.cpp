// Runs the real executable as the supervisor in a temporary application folder, without a display:
// it keeps the worker, guards its folder against a second supervisor and ends with its worker and
// the worker's tunnel program on every way out.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <thread>

#include "supervisor/process.h"
#include "testing/fake_http.h"
#include "testing/temp_dir.h"
#include "testing/test_clock.h"

namespace brontix {
namespace {

namespace fs = std::filesystem;

// This process and every worker it starts trade on a fixed weekday and hour.
[[maybe_unused]] const std::string& kClock = testing::use_test_clock();

bool eventually(const std::function<bool()>& cond) {
  for (int i = 0; i < 2400; ++i) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return cond();
}

bool gone(pid_t pid) {
  auto p = read_process(pid);
  if (!p) return true;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  std::getline(stat, text);
  const auto close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
}

// An application folder holding a copy of the executable and a stand-in browser opener that
// records the addresses it is given.
struct AppFolder {
  testing::TempDir dir;
  int port = testing::closed_port();
  fs::path exe = dir / "brontix";

  // `tunnel`: the worker runs the phone link with a stand-in tunnel program that records its
  // process id in tunnels.txt and then waits without printing an address (so no notice is sent).
  explicit AppFolder(bool tunnel = false) {
    dir.write("web/i18n.json", "{}");
    dir.write("config.yaml",
              "journal_path: data/journal.db\nmt5: {enabled: false}\n"
              "telegram: {enabled: false, api_base: 'http://127.0.0.1:" +
                  std::to_string(testing::closed_port()) + "'}\ndashboard: {phone_link: " +
                  (tunnel ? "true" : "false") + ", port: " + std::to_string(port) + "}\n");
    fs::copy_file(BRONTIX_EXE, exe);
    dir.write("bin/xdg-open",
              "#!/bin/sh\necho \"$@\" >> \"" + (dir / "opened.txt").string() + "\"\n");
    fs::permissions(dir / "bin/xdg-open", fs::perms::owner_all);
    if (tunnel) {
      dir.write(".env", "TELEGRAM_BOT_TOKEN=123:test\nTELEGRAM_CHAT_ID=42\n");
      dir.write("tools/cloudflared", "#!/bin/sh\necho $$ >> \"" + (dir / "tunnels.txt").string() +
                                         "\"\nexec sleep 600\n");
      fs::permissions(dir / "tools/cloudflared", fs::perms::owner_all);
    }
  }
  // Nothing started here outlives a failed test.
  ~AppFolder() {
    for (pid_t pid : workers()) kill(pid, SIGKILL);
    for (pid_t pid : tunnels()) kill(pid, SIGKILL);
  }

  // The stand-in tunnel programs started so far, in start order.
  std::vector<pid_t> tunnels() const {
    std::vector<pid_t> out;
    std::istringstream in(dir.read("tunnels.txt"));
    for (pid_t pid = 0; in >> pid;) out.push_back(pid);
    return out;
  }
  bool tunnels_gone() const {
    for (pid_t pid : tunnels())
      if (!gone(pid)) return false;
    return true;
  }

  // Starts the executable with `args`, no display and the stand-in opener first on the path; its
  // output goes to `out`.
  pid_t start(const std::vector<std::string>& args, const std::string& out) const {
    std::vector<std::string> env_text;
    for (char** e = environ; *e; ++e) {
      std::string v = *e;
      for (const char* drop :
           {"DISPLAY=", "WAYLAND_DISPLAY=", "DBUS_SESSION_BUS_ADDRESS=", "PATH=", "TELEGRAM_"})
        if (v.rfind(drop, 0) == 0) v.clear();
      if (!v.empty()) env_text.push_back(v);
    }
    const char* path = std::getenv("PATH");
    env_text.push_back("PATH=" + (dir / "bin").string() + ":" + (path ? path : "/usr/bin:/bin"));
    std::vector<char*> envp;
    for (auto& v : env_text) envp.push_back(v.data());
    envp.push_back(nullptr);
    std::vector<std::string> argv_text{exe.string()};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, (dir / out).c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                     0600);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    pid_t pid = 0;
    EXPECT_EQ(posix_spawn(&pid, exe.c_str(), &fa, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&fa);
    return pid;
  }

  // The worker processes of this folder.
  std::vector<pid_t> workers() const {
    std::vector<pid_t> out;
    for (const auto& p : list_processes())
      if (p.exe == exe && p.args.size() == 2 && p.args[1] == "--worker" && p.cwd == dir.path() &&
          !gone(p.pid))
        out.push_back(p.pid);
    return out;
  }

  bool output_has(const std::string& out, const std::string& text) const {
    return dir.read(out).find(text) != std::string::npos;
  }
};

int exit_status(pid_t pid) {
  int st = 0;
  waitpid(pid, &st, 0);
  return exit_status_code(st);
}

// The exit status of `pid` once it has ended within 60 s; otherwise it is killed and the answer
// is 1000.
int exit_within(pid_t pid) {
  for (int i = 0; i < 2400; ++i) {
    int st = 0;
    if (waitpid(pid, &st, WNOHANG) == pid) return exit_status_code(st);
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  return 1000;
}

TEST(SupervisorStart, KeepsTheWorkerGuardsTheFolderAndEndsBothOnCtrlC) {
  AppFolder app;
  // --tray: no browser opener here, so only the duplicate start below can open the dashboard.
  const pid_t sup = app.start({"--tray"}, "sup.txt");
  ASSERT_TRUE(eventually([&] { return app.workers().size() == 1; })) << app.dir.read("sup.txt");
  const pid_t worker = app.workers()[0];
  EXPECT_TRUE(eventually([&] {
    return app.output_has("sup.txt",
                          "Ikona u traci nije dostupna (DisplayNotFound) – bot radi bez nje.");
  })) << app.dir.read("sup.txt");

  // A second supervisor of the folder only opens the dashboard (not with --tray) and ends with 0.
  EXPECT_EQ(exit_status(app.start({"--tray"}, "second.txt")), 0);
  EXPECT_FALSE(fs::exists(app.dir / "opened.txt"));
  EXPECT_EQ(exit_status(app.start({}, "third.txt")), 0);
  EXPECT_TRUE(eventually([&] { return fs::exists(app.dir / "opened.txt"); }));
  EXPECT_EQ(app.dir.read("opened.txt"), "http://localhost:" + std::to_string(app.port) + "\n");
  EXPECT_EQ(app.workers(), std::vector<pid_t>{worker});

  kill(sup, SIGINT);
  EXPECT_EQ(exit_status(sup), 0);
  EXPECT_TRUE(eventually([&] { return gone(worker); }));
  EXPECT_TRUE(app.workers().empty());
}

TEST(SupervisorStart, SweepsALeftoverWorkerAndStopsWhenTheWorkerIsInterrupted) {
  AppFolder app;
  const pid_t leftover = app.start({"--worker"}, "leftover.txt");
  ASSERT_TRUE(eventually([&] { return app.workers().size() == 1; }));
  const pid_t sup = app.start({"--tray"}, "sup.txt");
  EXPECT_TRUE(eventually([&] {
    return app.output_has(
        "sup.txt", "Ugašen zaostali proces bota iz pozadine: " + std::to_string(leftover) + "\n");
  })) << app.dir.read("sup.txt");
  EXPECT_EQ(exit_status(leftover), -SIGKILL);
  ASSERT_TRUE(eventually([&] { return app.workers().size() == 1; }));
  const pid_t worker = app.workers()[0];
  EXPECT_NE(worker, leftover);

  // A worker stopped by Ctrl+C ends with 130: the keeper starts no other and the supervisor ends.
  kill(worker, SIGINT);
  EXPECT_EQ(exit_status(sup), 0);
  EXPECT_TRUE(app.workers().empty());
}

TEST(SupervisorStart, WorkerWinsOverTray) {
  AppFolder app;
  const pid_t pid = app.start({"--tray", "--worker"}, "out.txt");
  ASSERT_TRUE(eventually([&] { return fs::exists(app.dir / "logs/bot.log"); }));
  ASSERT_TRUE(eventually([&] { return !app.dir.read("logs/bot.log").empty(); }));
  kill(pid, SIGINT);
  const int code = exit_status(pid);  // the worker's own stop status, or an interrupt signal
  EXPECT_TRUE(code == 130 || code == -SIGINT) << code;
  EXPECT_FALSE(app.output_has("out.txt", "Ikona u traci"));
}

TEST(SupervisorStart, TheGuardIsNotAFileThatCanBeDeleted) {
  AppFolder app;
  const pid_t sup = app.start({"--tray"}, "sup.txt");
  ASSERT_TRUE(eventually([&] { return app.workers().size() == 1; })) << app.dir.read("sup.txt");
  const pid_t worker = app.workers()[0];
  // Whatever the folder holds that looks like a lock file goes; a second start still only ends.
  for (const auto& e : fs::directory_iterator(app.dir.path())) {
    const std::string name = e.path().filename().string();
    if (name.rfind("brontix-", 0) == 0 && e.path().extension() == ".lock") fs::remove(e.path());
  }
  EXPECT_EQ(exit_within(app.start({"--tray"}, "second.txt")), 0) << app.dir.read("second.txt");
  EXPECT_EQ(app.workers(), std::vector<pid_t>{worker});
  EXPECT_FALSE(gone(worker));
  kill(sup, SIGTERM);
  EXPECT_EQ(exit_within(sup), 0);
  EXPECT_TRUE(eventually([&] { return gone(worker); }));
}

// Closing the terminal (SIGHUP) is the same shutdown as Quit: the supervisor ends with 0 and takes
// the worker and its tunnel program with it.
TEST(SupervisorStart, HangUpEndsTheSupervisorTheWorkerAndTheTunnel) {
  AppFolder app(true);
  const pid_t sup = app.start({"--tray"}, "sup.txt");
  ASSERT_TRUE(eventually([&] { return app.workers().size() == 1 && app.tunnels().size() == 1; }))
      << app.dir.read("sup.txt");
  const pid_t worker = app.workers()[0];
  kill(sup, SIGHUP);
  EXPECT_EQ(exit_within(sup), 0);
  EXPECT_TRUE(eventually([&] { return gone(worker); }));
  EXPECT_TRUE(eventually([&] { return app.tunnels_gone(); }));
}

// The tunnel program ends with the worker: when the worker is killed (the keeper then starts a new
// one with a new tunnel) and when the worker is stopped with Ctrl+C (which ends the keeping).
TEST(SupervisorStart, TheTunnelEndsWithAKilledOrInterruptedWorker) {
  AppFolder app(true);
  const pid_t sup = app.start({"--tray"}, "sup.txt");
  ASSERT_TRUE(eventually([&] { return app.workers().size() == 1 && app.tunnels().size() == 1; }))
      << app.dir.read("sup.txt");
  const pid_t first = app.workers()[0];
  kill(first, SIGKILL);
  EXPECT_TRUE(eventually([&] { return app.tunnels_gone(); }));
  ASSERT_TRUE(eventually([&] {
    const auto w = app.workers();
    return w.size() == 1 && w[0] != first && app.tunnels().size() == 2;
  })) << app.dir.read("sup.txt");
  EXPECT_FALSE(app.tunnels_gone());
  kill(app.workers()[0], SIGINT);
  EXPECT_EQ(exit_within(sup), 0);
  EXPECT_TRUE(eventually([&] { return app.tunnels_gone(); }));
  EXPECT_TRUE(app.workers().empty());
}

// Without a supervisor to end the worker's process group, SIGKILL of the worker alone still ends
// its tunnel program.
TEST(SupervisorStart, TheTunnelEndsWithAWorkerKilledAlone) {
  AppFolder app(true);
  const pid_t worker = app.start({"--worker"}, "worker.txt");
  ASSERT_TRUE(eventually([&] { return app.tunnels().size() == 1; })) << app.dir.read("worker.txt");
  EXPECT_FALSE(app.tunnels_gone());
  kill(worker, SIGKILL);
  EXPECT_EQ(exit_status(worker), -SIGKILL);
  EXPECT_TRUE(eventually([&] { return app.tunnels_gone(); }));
}

}  // namespace
}  // namespace brontix
