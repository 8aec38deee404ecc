#include "supervisor/entry.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "core/errors.h"
#include "core/thread.h"
#include "supervisor/opener.h"
#include "supervisor/program.h"
#include "supervisor/single_instance.h"
#include "supervisor/supervisor.h"
#include "supervisor/tray.h"

namespace brontix {

namespace {

bool has_arg(int argc, char** argv, const char* arg) {
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], arg) == 0) return true;
  return false;
}

// What the main thread waits on: the keeper's end or an interrupt.
struct MainWait {
  std::mutex m;
  std::condition_variable cv;
  bool keeper_done = false;
  bool interrupted = false;
};

[[noreturn]] void run_worker_role(const std::function<int()>& run_worker) {
  int code = 1;
  try {
    code = run_worker();
  } catch (const ExitRequest& e) {
    code = e.code;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
  } catch (...) {
  }
  end_process(code);
}

}  // namespace

void program_main(int argc, char** argv, const std::function<int()>& run_worker) {
  if (chdir(HERE().c_str()) != 0) {
    // Stays in the current folder; every path below is built from HERE() anyway.
  }
  if (has_arg(argc, argv, "--worker")) run_worker_role(run_worker);

  const bool tray_only = has_arg(argc, argv, "--tray");
  const bool compiled = COMPILED();
  static Supervisor sup;
  if (already_running()) {
    if (!tray_only) {
      open_browser(dashboard_url(sup.port));
      if (!compiled)
        say("brontix vec radi – otvorio sam tablu u pregledacu. Ovaj prozor mozes da zatvoris.");
    }
    end_process(0);
  }

  // Ctrl+C, SIGTERM and SIGHUP (the terminal closed) are taken by one thread and lead to the same
  // shutdown as Quit; the other threads (and through the spawn attributes, none of the children)
  // never see them.
  sigset_t stops;
  sigemptyset(&stops);
  sigaddset(&stops, SIGINT);
  sigaddset(&stops, SIGTERM);
  sigaddset(&stops, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &stops, nullptr);
  static MainWait waiting;
  start_thread("signals", [stops] {
    int sig = 0;
    while (sigwait(&stops, &sig) != 0) {
    }
    sup.stop = true;
    sup._stop_icon();
    std::lock_guard lock(waiting.m);
    waiting.interrupted = true;
    waiting.cv.notify_all();
  });

  if (compiled && !tray_only) start_thread("opener", [] { open_dashboard_when_ready(sup); });
  if (!compiled)
    say("brontix nadzornik: pokrecem bota (tabla: http://localhost:" + std::to_string(sup.port) +
        "); ako padne, restartujem ga sam. Logovi: logs/bot.log");
  start_thread("keeper", [] {
    run_guarded("bot", "keeper", [] { sup.loop(); });
    std::lock_guard lock(waiting.m);
    waiting.keeper_done = true;
    waiting.cv.notify_all();
  });

  tray(sup);
  {
    std::unique_lock lock(waiting.m);
    while (!waiting.keeper_done && !waiting.interrupted && !sup.stop)
      waiting.cv.wait_for(lock, std::chrono::seconds(1));
  }

  sup.quit();
  {
    std::unique_lock lock(waiting.m);
    waiting.cv.wait_for(lock, std::chrono::seconds(15), [] { return waiting.keeper_done; });
  }
  end_process(0);
}

}  // namespace brontix
