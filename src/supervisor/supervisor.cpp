/*
 * Runs the worker in a keep-alive loop and gives other threads the means to restart it, end it or
 * talk to its dashboard. `loop` sweeps leftover workers, then starts one, waits for its end and
 * uses the status to stop or to pause and start again. `stop` and `proc_` link it with `quit` and
 * `restart`, which kill the worker and so wake the waiting loop.
 */
#include "supervisor/supervisor.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "core/config_load.h"
#include "core/http.h"
#include "core/py.h"
#include "supervisor/program.h"

namespace brontix {
namespace fs = std::filesystem;

namespace {

constexpr int kDefaultPort = 8787;
constexpr int kFirstBackoff = 5;
constexpr int kLongestBackoff = 120;

HttpOptions dashboard_call() {
  HttpOptions o;
  o.connect_timeout = std::chrono::seconds(5);
  o.read_timeout = std::chrono::seconds(5);
  o.total_timeout = std::chrono::seconds(5);
  return o;
}

SupervisorOptions with_defaults(SupervisorOptions o) {
  if (o.folder.empty()) o.folder = HERE();
  if (o.worker_exe.empty()) o.worker_exe = own_executable();
  if (o.worker_argv.empty()) o.worker_argv = {o.worker_exe.string(), "--worker"};
  return o;
}

}  // namespace

// A quoted '9002' still converts to 9002, while a word such as "abc" ends at the default 8787.
int read_dashboard_port(const fs::path& folder) {
  try {
    const Value cfg = load_config(folder / "config.yaml");
    if (!cfg.is_object()) return kDefaultPort;
    Value dash = cfg.contains("dashboard") ? cfg["dashboard"] : Value();
    if (!py::truthy(dash)) dash = Value::object();
    if (!dash.is_object()) return kDefaultPort;
    if (!dash.contains("port")) return kDefaultPort;
    const std::int64_t port = py::to_int(dash["port"]);
    if (port < std::numeric_limits<int>::min() || port > std::numeric_limits<int>::max())
      return kDefaultPort;
    return static_cast<int>(port);
  } catch (...) {
    return kDefaultPort;
  }
}

Supervisor::Supervisor() : Supervisor(SupervisorOptions{}) {}

// `port` is declared before `opt_` and so is initialised first, while `opt` has not been moved
// from yet.
Supervisor::Supervisor(SupervisorOptions opt)
    : port(read_dashboard_port(with_defaults(opt).folder)), opt_(with_defaults(std::move(opt))) {}

std::shared_ptr<WorkerProcess> Supervisor::proc() const {
  std::lock_guard lock(spawn_m_);
  return proc_;
}

void Supervisor::pause(int seconds) {
  if (opt_.sleep) {
    opt_.sleep(seconds);
    return;
  }
  std::unique_lock lock(sleep_m_);
  sleep_cv_.wait_for(lock, std::chrono::seconds(seconds), [this] { return stop.load(); });
}

void Supervisor::loop() {
  int backoff = kFirstBackoff;
  kill_stale_workers(opt_.worker_exe, opt_.folder, [this](int s) { pause(s); });
  while (!stop) {
    std::shared_ptr<WorkerProcess> p;
    {
      std::lock_guard lock(spawn_m_);
      // `quit` sets `stop` before it takes `spawn_m_`. Either this check sees it, or the new
      // worker is already in `proc_` when `_kill` gets the lock.
      if (stop) break;
      try {
        p = WorkerProcess::spawn(opt_.worker_argv, opt_.folder);
        proc_ = p;
        ++started_;
      } catch (const std::system_error& e) {
        say(std::string("Radnik nije pokrenut (") + std::strerror(e.code().value()) +
            ") – pokušavam ponovo.");
      }
    }
    if (p) {
      const int code = p->wait();
      if (stop) break;
      if (code == EXIT_DUPLICATE || is_user_code(code)) {
        stop = true;
        break;
      }
      // The reset comes before the pause, so a clean exit is itself followed by 5 s, and the next
      // failure by 10 s.
      if (code == 0) backoff = kFirstBackoff;
    }
    pause(backoff);
    backoff = std::min(2 * backoff, kLongestBackoff);
  }
  _stop_icon();
}

void Supervisor::_kill() {
  std::shared_ptr<WorkerProcess> p;
  {
    std::lock_guard lock(spawn_m_);
    p = proc_;
  }
  // The kill can take seconds, so it runs after `spawn_m_` is released.
  if (p) p->kill_tree();
}

void Supervisor::restart() { _kill(); }

void Supervisor::quit() {
  stop = true;
  {
    // Taking the lock means a pausing keeper either sees `stop` or is already waiting and gets the
    // notice; without it the wake-up could be lost.
    std::lock_guard lock(sleep_m_);
    sleep_cv_.notify_all();
  }
  _kill();
}

void Supervisor::_stop_icon() {
  try {
    if (auto i = icon.load()) i->stop();
  } catch (...) {
  }
}

std::string Supervisor::base() const { return "http://127.0.0.1:" + std::to_string(port); }

void Supervisor::post(const std::string& path, const Value& body) const {
  try {
    http_post_json(base() + path, body, dashboard_call());
  } catch (...) {
  }
}

Value Supervisor::state() const {
  try {
    const HttpResponse r = http_get(base() + "/api/state", dashboard_call());
    if (!r.ok()) return Value::object();
    Value v = r.json();
    return v.is_object() ? v : Value::object();
  } catch (...) {
    return Value::object();
  }
}

}  // namespace brontix
