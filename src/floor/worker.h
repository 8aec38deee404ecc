#pragma once
// The worker's start-up: logging, environment, configuration, journal, run-time settings,
// notices, language, the dashboard port probe, the dashboard and the tunnel, the AI analyst desk,
// the floor's broker client and the floor, whose loop then owns the calling thread.
#include "floor/floor.h"

namespace brontix {

// Runs the worker on the calling thread for the life of the process. Throws ExitRequest(4) when
// the dashboard port already answers (another worker runs); every other error that escapes
// (configuration, journal, dashboard bind, floor construction) ends the worker with exit code 1
// at the caller. `hooks` reach the Telegram bot and the report scheduler (empty: none).
void worker_main(FloorHooks hooks = {});

}  // namespace brontix
