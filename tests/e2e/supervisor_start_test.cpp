// Runs the real executable as the supervisor in a temporary application folder, without a display:
// it keeps the worker, guards its folder against a second supervisor and ends with its worker.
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
#include <thread>

#include "supervisor/process.h"
#include "testing/fake_http.h"
#include "testing/temp_dir.h"

namespace brontix {
namespace {

namespace fs = std::filesystem;

bool eventually(const std::function<bool()>& cond) {
  for (int i = 0; i < 1200; ++i) {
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

  AppFolder() {
    dir.write("web/i18n.json", "{}");
    dir.write("config.yaml",
              "journal_path: data/journal.db\nmt5: {enabled: false}\ntelegram: {enabled: false}\n"
              "dashboard: {phone_link: false, port: " +
                  std::to_string(port) + "}\n");
    fs::copy_file(BRONTIX_EXE, exe);
    dir.write("bin/xdg-open",
              "#!/bin/sh\necho \"$@\" >> \"" + (dir / "opened.txt").string() + "\"\n");
    fs::permissions(dir / "bin/xdg-open", fs::perms::owner_all);
  }

  // Starts the executable with `args`, no display and the stand-in opener first on the path; its
  // output goes to `out`.
  pid_t start(const std::vector<std::string>& args, const std::string& out) const {
    std::vector<std::string> env_text;
    for (char** e = environ; *e; ++e) {
      std::string v = *e;
      for (const char* drop :
           {"DISPLAY=", "WAYLAND_DISPLAY=", "DBUS_SESSION_BUS_ADDRESS=", "PATH="})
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

}  // namespace
}  // namespace brontix
