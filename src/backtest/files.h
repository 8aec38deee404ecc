#pragma once
// The files the backtester writes: the saved trade table, the M1 history file and specs.json.
// Every file is written whole to a temporary file in the same folder, flushed to disk and
// renamed over the target, so a reader never sees half a file.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "backtest/simulate.h"
#include "broker/terminal_api.h"
#include "core/value.h"

namespace brontix {

// Writes `text` to `path` through "<path>.<pid>.tmp", fsync and rename. Throws
// std::runtime_error naming the file when any step fails (the temporary file is removed).
void write_file_atomic(const std::filesystem::path& path, std::string_view text);

// The trade table as CSV: header, no row numbers, times "%Y-%m-%d %H:%M:%S", numbers in their
// shortest round-trip form, empty cells for NaN. Columns: the sixteen, then `extra`.
std::string trades_csv(const TradeTable& t);

// The M1 history file: "time,open,high,low,close,tick_volume,spread" and one line per bar.
std::string m1_history_csv(const std::vector<TerminalRate>& bars);

// specs.json: the mapping as json.dump(indent=1) writes it (ASCII, one blank per level).
std::string specs_json(const Value& specs);

}  // namespace brontix
