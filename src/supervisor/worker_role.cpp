#include <cxxabi.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <spdlog/sinks/sink.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <thread>
#include <typeinfo>

#include "core/clock.h"
#include "core/errors.h"
#include "core/log.h"
#include "supervisor/entry.h"
#include "supervisor/program.h"

namespace brontix {
namespace fs = std::filesystem;

namespace {

std::string type_name(const std::exception& e) {
  int status = 0;
  std::unique_ptr<char, decltype(&std::free)> name(
      abi::__cxa_demangle(typeid(e).name(), nullptr, nullptr, &status), std::free);
  return status == 0 && name ? name.get() : typeid(e).name();
}

}  // namespace

void end_process(int code) {
  try {
    log_root_sink()->flush();
  } catch (...) {
  }
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(code);
}

void _crash_log(const std::exception& error) {
  try {
    const fs::path dir = HERE() / "logs";
    std::error_code ec;
    fs::create_directories(dir, ec);
    const int fd =
        open((dir / "crash.log").c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return;
    char stamp[32] = "";
    const LocalTime now = SystemClock::instance().local_now();
    std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d", now.year, now.month,
                  now.day, now.hour, now.minute, now.second);
    const std::string entry = std::string("\n===== ") + stamp + " =====\n" + type_name(error) +
                              ": " + error.what() + "\n";
    ssize_t ignored = write(fd, entry.data(), entry.size());
    (void)ignored;
    close(fd);
  } catch (...) {
  }
}

int worker(const std::function<void()>& start_up) {
  // Ctrl+C is taken by one thread of its own; every thread the start-up creates inherits the mask.
  sigset_t intr;
  sigemptyset(&intr);
  sigaddset(&intr, SIGINT);
  pthread_sigmask(SIG_BLOCK, &intr, nullptr);
  std::thread([intr] {
    int sig = 0;
    while (sigwait(&intr, &sig) != 0) {
    }
    std::fputs(
        "\nbrontix: zaustavljen (Ctrl+C). Otvorene pozicije ostaju kod brokera sa svojim SL/TP.\n",
        stdout);
    end_process(EXIT_USER);
  }).detach();
  try {
    start_up();
    return 0;
  } catch (const ExitRequest& e) {
    return e.code;
  } catch (const std::exception& e) {
    _crash_log(e);
    std::fprintf(stderr, "%s: %s\n", type_name(e).c_str(), e.what());
    return 1;
  } catch (...) {
    const std::runtime_error unknown("unknown error");
    _crash_log(unknown);
    std::fprintf(stderr, "unknown error\n");
    return 1;
  }
}

}  // namespace brontix
