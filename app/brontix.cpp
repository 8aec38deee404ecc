// The one executable. With --worker it runs the worker; without it, the supervisor.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "core/app_root.h"
#include "core/clock.h"
#include "core/config_load.h"
#include "core/log.h"
#include "core/py.h"

extern char** environ;

namespace {

volatile sig_atomic_t interrupted = 0;

void on_sigint(int) { interrupted = 1; }

// Appends an unhandled start-up or run error to logs/crash.log.
void write_crash(const std::string& what) { brontix::append_crash_record(what); }

int worker_main() {
  try {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    brontix::setup_logging();
    brontix::load_env();
    brontix::Value cfg = brontix::load_config();
    (void)cfg;
    brontix::logger("bot").info("Radnik pokrenut (folder {})", brontix::root().string());
    signal(SIGINT, on_sigint);
    while (!interrupted) pause();
    brontix::logger("bot").info("Prekinuto (Ctrl+C)");
    return 130;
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
