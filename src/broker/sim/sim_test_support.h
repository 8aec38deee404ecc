#pragma once
// Test support for the simulated terminal: UTC instants and a terminal on a manual clock.
#include <spdlog/sinks/dist_sink.h>
#include <spdlog/sinks/ostream_sink.h>

#include <chrono>
#include <memory>
#include <sstream>
#include <string>

#include "broker/sim/calendar.h"
#include "broker/sim/sim_terminal.h"
#include "core/clock.h"
#include "core/log.h"

namespace brontix::simtest {

// A UTC instant from its calendar fields.
inline UtcTime utc(int y, unsigned mo, unsigned d, int h = 0, int mi = 0, int s = 0) {
  return UtcTime{
      std::chrono::seconds{sim::days_from_civil(y, mo, d) * sim::kDay + h * 3600 + mi * 60 + s}};
}

// Wednesday 2025-12-17 12:00:00 UTC: the forex week is open.
inline UtcTime wednesday_noon() { return utc(2025, 12, 17, 12); }

inline std::int64_t seconds(ServerTime t) { return epoch_seconds(t); }

// A connected terminal.
inline std::unique_ptr<SimTerminal> connected(SimConfig c, const Clock& clock) {
  auto sim = std::make_unique<SimTerminal>(std::move(c), clock);
  sim->initialize();
  return sim;
}

// Collects the log lines ("<level> <message>") written while it lives.
class LogCapture {
 public:
  LogCapture() : sink_(std::make_shared<spdlog::sinks::ostream_sink_mt>(out_)) {
    sink_->set_pattern("%l %v");
    dist()->add_sink(sink_);
  }
  ~LogCapture() { dist()->remove_sink(sink_); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;
  std::string text() const { return out_.str(); }

 private:
  static std::shared_ptr<spdlog::sinks::dist_sink_mt> dist() {
    return std::dynamic_pointer_cast<spdlog::sinks::dist_sink_mt>(log_root_sink());
  }
  std::ostringstream out_;
  std::shared_ptr<spdlog::sinks::ostream_sink_mt> sink_;
};

}  // namespace brontix::simtest
