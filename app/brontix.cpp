// brontix: with --worker the worker (trading floor, dashboard, Telegram bot); otherwise the
// supervisor that keeps one worker running and shows the tray icon.
#include "floor/worker.h"
#include "supervisor/entry.h"

namespace {

// The worker role: exit code 4 when another worker holds the dashboard port, 1 after an unhandled
// error (recorded in logs/crash.log), 130 on Ctrl+C.
int run_worker() {
  return brontix::worker([] { brontix::worker_main(); });
}

}  // namespace

int main(int argc, char** argv) { brontix::program_main(argc, argv, run_worker); }
