#pragma once
// Named loggers. Every logger writes through the same process-wide outputs, which
// `setup_logging` installs (a rotating logs/bot.log and standard output); before that, records go
// nowhere. Logger names are the module names: "bot", "desk", "mt5", "settings", "notify", ...
#include <spdlog/spdlog.h>

#include <memory>
#include <string>

namespace brontix {

// The logger called `name`, created on first use. Thread-safe; the reference stays valid.
spdlog::logger& logger(const std::string& name);

// The shared sink every logger writes to; setup_logging and tests add outputs to it.
std::shared_ptr<spdlog::sinks::sink> log_root_sink();

// Installs the file output logs/bot.log (rotating) and the console output on the root logger,
// with the line format "%(asctime)s %(levelname)-7s %(name)-6s %(message)s" in local time, at
// level INFO. Creates logs/ under the application folder. Throws when the file cannot be opened.
// Calling it again replaces both outputs (tests point root() at a temporary folder first).
void setup_logging();

// Appends "<UTC time %Y-%m-%d %H:%M:%S> <what>" to logs/crash.log under the application folder,
// creating the folder and the file (for its owner only). Never throws: it runs when all else
// has failed.
void append_crash_record(const std::string& what);

}  // namespace brontix
