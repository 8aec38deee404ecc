#pragma once
// The M1 history file of one base symbol (data/history/<BASE>_M1.csv): a header line naming
// the columns time, open, high, low, close, tick_volume and spread (in any order; further
// columns ignored), then one one-minute bar per line with its time as "YYYY-MM-DD HH:MM:SS" on
// the broker server's clock and bid prices.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "broker/sim/bar.h"

namespace brontix::sim {

struct HistoryRead {
  std::vector<Bar> bars;          // ascending by time, one per minute
  std::size_t skipped = 0;        // lines left out as unusable
  std::size_t first_skipped = 0;  // line number of the first of them (1 is the header)
  std::string first_fault;        // what was wrong with it
};

// Reads a history file with prices turned into points of `digits` decimals, streaming: only the
// bars at most `keep_minutes` older than the newest one are kept. The first line of a repeated
// minute wins; seconds inside a minute are dropped. A line that lacks a value, holds one that
// does not parse, a price that is not positive and finite (or too large for the digits), a
// high or low that does not hold the open and close, a time out of range, or is longer than
// 4096 bytes is skipped and counted. Throws std::runtime_error naming the file when it cannot
// be read, is empty or its header lacks a column.
HistoryRead read_m1_history(const std::filesystem::path& file, int digits,
                            std::int64_t keep_minutes = std::numeric_limits<std::int64_t>::max());

}  // namespace brontix::sim
