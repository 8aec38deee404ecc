#pragma once
// The backtest command line and its text report.
#include <ostream>
#include <string>
#include <vector>

#include "backtest/simulate.h"
#include "core/value.h"

namespace brontix {

// Prints the text report of one trade table to `out` and returns stats(tr, equity).
Value report(const std::string& label, const TradeTable& tr, double equity, bool hours,
             std::ostream& out);

// The backtest command: `args` without the program name. Returns the exit status (0 after the
// closing note, 2 for option errors, 1 for a stop request or any other failure, whose message
// goes to `err`). Reads ROOT/config.yaml; writes data/backtest_<job>.csv on --save.
int backtest_main(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace brontix
