/*
 * Polls the dashboard over loopback until it answers with success, then hands its localhost
 * address to the desktop's browser launcher; a stop request or running out of attempts ends the
 * wait silently.
 */
#include "supervisor/opener.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "core/http.h"
#include "supervisor/process.h"
#include "supervisor/program.h"
#include "supervisor/supervisor.h"

namespace brontix {

std::string dashboard_url(int port) { return "http://localhost:" + std::to_string(port); }

bool open_browser(const std::string& url) {
  try {
    if (spawn_detached({"xdg-open", url})) return true;
    say(std::string("Pregledač nije otvoren (xdg-open: ") + std::strerror(errno) + ").");
  } catch (...) {
  }
  return false;
}

void open_dashboard_when_ready(Supervisor& sup, const std::function<bool(const std::string&)>& open,
                               const std::function<void()>& pause) {
  HttpOptions probe;
  probe.connect_timeout = std::chrono::seconds(2);
  probe.read_timeout = std::chrono::seconds(2);
  probe.total_timeout = std::chrono::seconds(2);
  const std::string url = "http://127.0.0.1:" + std::to_string(sup.port) + "/";
  // With the default one-second pause, probes that fail at once give up after about 90 s; probes
  // that each use their full 2 s take about 270 s.
  for (int attempt = 0; attempt < 90; ++attempt) {
    if (sup.stop) return;
    try {
      if (http_get(url, probe).ok()) {
        const std::string target = dashboard_url(sup.port);
        // An `open` that throws lands in the catch below and is tried again next round, whereas
        // `open_browser` turns exceptions into false.
        open ? open(target) : open_browser(target);  // a missing opener is not retried
        return;
      }
    } catch (...) {
    }
    if (pause) {
      pause();
    } else {
      std::this_thread::sleep_for(std::chrono::seconds(1));
    }
  }
}

}  // namespace brontix
