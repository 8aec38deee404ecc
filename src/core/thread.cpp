/*
 * Runs thread bodies behind a catch-all: start_thread detaches what spawn_thread creates, and that
 * thread names itself before run_guarded calls the body and turns an exception into a log line.
 */
#include "core/thread.h"

#include <pthread.h>

#include "core/log.h"

namespace brontix {

bool run_guarded(const std::string& logger_name, const std::string& what,
                 const std::function<void()>& body) {
  try {
    body();
    return true;
  } catch (const std::exception& e) {
    logger(logger_name).error("{} failed: {}", what, e.what());
  } catch (...) {
    logger(logger_name).error("{} failed: unknown error", what);
  }
  return false;
}

std::thread spawn_thread(const std::string& name, std::function<void()> body) {
  return std::thread([name, body = std::move(body)] {
    // Linux refuses a longer name outright instead of shortening it, so the cut must come first.
    pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
    run_guarded("bot", "thread " + name, body);
  });
}

void start_thread(const std::string& name, std::function<void()> body) {
  spawn_thread(name, std::move(body)).detach();
}

}  // namespace brontix
