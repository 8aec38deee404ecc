#pragma once
// The program entry of the one executable, and the worker role's outer shell.
#include <exception>
#include <functional>

namespace brontix {

// The worker role around the worker start-up `start_up`: an ExitRequest passes its code through;
// any other error is recorded in logs/crash.log, reported on standard error and gives 1; Ctrl+C
// (SIGINT) writes the stop message and ends the process with 130 at once; a normal return gives 0.
// Returns the exit status for the caller to end the process with.
int worker(const std::function<void()>& start_up);

// Appends one entry for `error` to logs/crash.log of the application folder (created owner-only);
// never fails outward.
void _crash_log(const std::exception& error);

// Flushes the logs and standard streams and ends the process at once with `code`, without running
// destructors (threads that still run cannot crash the exit).
[[noreturn]] void end_process(int code);

// The executable's main: changes to the application folder, then with "--worker" among the
// arguments runs `run_worker` and ends with its status; otherwise runs the supervisor: the
// single-instance guard, the browser opener, the keeper thread, the tray or a headless wait, and
// the shutdown on Quit, on a stopping worker status or on Ctrl+C / SIGTERM. Does not return.
[[noreturn]] void program_main(int argc, char** argv, const std::function<int()>& run_worker);

}  // namespace brontix
