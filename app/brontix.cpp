// The one executable. With --worker it runs the worker; without it, the supervisor.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "core/app_root.h"
#include "core/clock.h"
#include "core/errors.h"
#include "core/py.h"
#include "floor/worker.h"

extern char** environ;

namespace {

// Ctrl+C on a console: a short line and exit code 130.
void on_sigint(int) {
  static const char line[] = "\nPrekinuto (Ctrl+C).\n";
  ssize_t ignored = write(STDERR_FILENO, line, sizeof line - 1);
  (void)ignored;
  _exit(130);
}

// Appends an unhandled start-up or run error to logs/crash.log (owner-only).
void write_crash(const std::string& what) {
  try {
    auto dir = brontix::root() / "logs";
    std::filesystem::create_directories(dir);
    const auto file = dir / "crash.log";
    int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return;
    auto now = brontix::SystemClock::instance().utc_now();
    const std::string line = brontix::py::strftime(now, "%Y-%m-%d %H:%M:%S") + " " + what + "\n";
    ssize_t ignored = write(fd, line.data(), line.size());
    (void)ignored;
    close(fd);
  } catch (...) {
  }
}

// The worker: exit code 4 when another worker holds the dashboard port, 1 after an unhandled
// error (written to logs/crash.log), 130 on Ctrl+C.
int worker_main() {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  signal(SIGINT, on_sigint);
  try {
    brontix::worker_main();
    return 0;
  } catch (const brontix::ExitRequest& e) {
    return e.code;
  } catch (const std::exception& e) {
    write_crash(e.what());
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
}

// Starts the worker as a child and waits for it.
int supervisor_main(const char* self) {
  pid_t pid = 0;
  char worker_flag[] = "--worker";
  char* argv[] = {const_cast<char*>(self), worker_flag, nullptr};
  if (posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv, environ) != 0) {
    std::perror("posix_spawn");
    return 1;
  }
  signal(SIGINT, SIG_IGN);  // the child gets the terminal's Ctrl+C and ends with 130
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status) == 130 ? 0 : WEXITSTATUS(status);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  bool worker = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--worker") == 0) worker = true;
  }
  return worker ? worker_main() : supervisor_main(argv[0]);
}
