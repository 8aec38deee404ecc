#pragma once
// The M1 history file of one base symbol (data/history/<BASE>_M1.csv): a header line naming
// the columns time, open, high, low, close, tick_volume and spread (in any order; further
// columns ignored), then one one-minute bar per line with its time as "YYYY-MM-DD HH:MM:SS" on
// the broker server's clock and bid prices.
#include <filesystem>
#include <vector>

#include "broker/sim/bar.h"

namespace brontix::sim {

// Reads a history file with prices turned into points of `digits` decimals. Answers the bars
// ascending by time, one per minute (the first line of a repeated minute wins; seconds inside a
// minute are dropped). Throws std::runtime_error naming the file, and the line where there is
// one, when it cannot be read, lacks a column or holds a value that does not parse.
std::vector<Bar> read_m1_history(const std::filesystem::path& file, int digits);

}  // namespace brontix::sim
