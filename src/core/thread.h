#pragma once
// Guarded threads: the thread carries its name (visible in ps/gdb) and an exception escaping its
// body is logged on the "bot" logger instead of ending the process.
#include <functional>
#include <string>
#include <thread>

namespace brontix {

// Starts `body` on a new detached thread named `name` (cut to the 15 bytes Linux keeps).
void start_thread(const std::string& name, std::function<void()> body);

// Same, but returns the joinable thread.
std::thread spawn_thread(const std::string& name, std::function<void()> body);

// Runs `body`, logging any exception under `what` on `logger_name`; answers false when it threw.
bool run_guarded(const std::string& logger_name, const std::string& what,
                 const std::function<void()>& body);

}  // namespace brontix
