#pragma once
// Building the terminal backend from the configuration: `mt5.backend` chooses it ("sim", the
// simulated terminal, is the default and the only one of this build) and the `sim` section
// configures it.
#include <memory>

#include "broker/sim/sim_terminal.h"
#include "broker/terminal_api.h"
#include "core/clock.h"
#include "core/value.h"

namespace brontix {

// The simulated terminal's settings from the whole configuration mapping (its `sim` section;
// missing keys take the defaults of SimConfig, relative paths are taken from the application
// folder). Keys: seed, balance, leverage, currency, live, login, server_offset_hours,
// always_open, history_days, history_dir (default "data/history"), state_file (default
// "data/sim_state.json"), and symbols, suffix and instruments (see instruments_from_config).
// Throws ValueError whose message names the key when a value is wrong.
SimConfig sim_config_from(const Value& cfg);

// The environment variable that, when set and not empty, switches on the simulated terminal's
// SimFaults::exit_after_fill in the backend built by make_backend: the process ends right after
// its first new position is filled. Tests of a crash at that step set it; nothing else does.
inline constexpr const char* kSimExitAfterFillEnv = "BRONTIX_SIM_EXIT_AFTER_FILL";

// The terminal backend chosen by `mt5.backend`. Throws ValueError for another backend name or
// a wrong `sim` value. `clock` must outlive the backend.
std::shared_ptr<TerminalApi> make_backend(const Value& cfg,
                                          const Clock& clock = SystemClock::instance());

}  // namespace brontix
