#pragma once
// Test support for the simulated terminal: UTC instants and a terminal on a manual clock.
#include <chrono>
#include <memory>

#include "broker/sim/calendar.h"
#include "broker/sim/sim_terminal.h"
#include "core/clock.h"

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

}  // namespace brontix::simtest
