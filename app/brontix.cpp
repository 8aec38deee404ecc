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
#include "supervisor/entry.h"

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

}  // namespace

// The worker role: everything the process does when started with --worker.
int run_worker() { return worker_main(); }

// The entry: --worker runs the worker role; anything else is the supervisor.
int main(int argc, char** argv) { brontix::program_main(argc, argv, run_worker); }
