// A stand-in for the worker in the supervisor's tests. Each start takes the next line of
// standin.txt in its working folder ("run" when there is none left... or no file) and acts on it:
//   exit N        end with status N
//   signal N      die of signal N
//   run           wait for ever
//   child-exit N  start a long-running child (its id goes to child.pid), then end with status N
//   child-run     the same, then wait for ever
//   worker raise | worker exit4 | worker wait   run the worker role around a start-up that throws,
//                 asks for exit status 4, or waits for ever (after writing "ready")
// Every start is recorded as one line of standin.log.
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/app_root.h"
#include "core/errors.h"
#include "supervisor/entry.h"

namespace {

[[noreturn]] void wait_forever() {
  for (;;) pause();
}

void start_child() {
  pid_t pid = fork();
  if (pid == 0) {
    execl("/bin/sleep", "sleep", "300", static_cast<char*>(nullptr));
    _exit(127);
  }
  std::ofstream("child.pid") << pid << "\n";
}

}  // namespace

int main() {
  brontix::set_root(std::filesystem::current_path());
  std::vector<std::string> script;
  {
    std::ifstream in("standin.txt");
    for (std::string line; std::getline(in, line);) script.push_back(line);
  }
  int n = 0;
  {
    std::ifstream in("standin.count");
    in >> n;
  }
  std::ofstream("standin.count") << n + 1 << "\n";
  std::ofstream("standin.log", std::ios::app) << "start " << n << " " << getpid() << "\n";
  const std::string line =
      static_cast<std::size_t>(n) < script.size() ? script[n] : (script.empty() ? "run" : "exit 4");
  std::istringstream words(line);
  std::string cmd, arg;
  words >> cmd >> arg;
  if (cmd == "exit") return std::stoi(arg);
  if (cmd == "signal") {
    signal(std::stoi(arg), SIG_DFL);
    raise(std::stoi(arg));
    wait_forever();
  }
  if (cmd == "child-exit") {
    start_child();
    return std::stoi(arg);
  }
  if (cmd == "child-run") {
    start_child();
    wait_forever();
  }
  if (cmd == "worker") {
    return brontix::worker([&] {
      if (arg == "raise") throw std::runtime_error("start-up failed");
      if (arg == "exit4") throw brontix::ExitRequest(4);
      std::ofstream("ready") << "ready\n";
      wait_forever();
    });
  }
  wait_forever();
}
