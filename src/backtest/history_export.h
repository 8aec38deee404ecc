#pragma once
// The history export: one-minute bars and instrument records of base symbols copied from the
// terminal into data/history (one <SYMBOL>_M1.csv per symbol and specs.json).
#include <ostream>
#include <string>
#include <vector>

#include "core/clock.h"

namespace brontix {

// Exports the last `days` days (ending now by `clock`) of every symbol, in windows of at most
// 20 days, printing progress to `out`. Throws StopRequest when no terminal interface is
// installed, the broker client's error when it cannot connect, std::runtime_error when a file
// cannot be written. A symbol the broker lacks or without bars is reported and skipped.
void export_history(const std::vector<std::string>& symbols, int days, std::ostream& out,
                    const Clock& clock = SystemClock::instance());

// The history-export command line (options --days, --symbols); returns the exit status.
// Installs the configured terminal backend when none is installed yet.
int history_export_main(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace brontix
