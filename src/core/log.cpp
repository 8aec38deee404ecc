/*
 * Hands out named loggers that all write to one shared sink, which passes each line on to the
 * targets that `setup_logging` installs. Loggers created earlier therefore gain the file and the
 * console too; until then their lines go nowhere. `RepeatLog` sits on top and holds back identical
 * lines under a key, writing a count once the run ends. The crash record bypasses the loggers and
 * appends to its own file.
 */
#include "core/log.h"

#include <spdlog/sinks/dist_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "core/app_root.h"
#include "core/clock.h"
#include "core/log_sink.h"
#include "core/py.h"

namespace brontix {

namespace {
std::shared_ptr<spdlog::sinks::dist_sink_mt> root_dist() {
  static auto sink = std::make_shared<spdlog::sinks::dist_sink_mt>();
  return sink;
}
}  // namespace

std::shared_ptr<spdlog::sinks::sink> log_root_sink() { return root_dist(); }

// Entries are never removed, so the returned reference stays valid after the lock is released.
spdlog::logger& logger(const std::string& name) {
  static std::mutex m;
  static std::map<std::string, std::shared_ptr<spdlog::logger>> loggers;
  std::lock_guard lock(m);
  auto it = loggers.find(name);
  if (it == loggers.end()) {
    auto l = std::make_shared<spdlog::logger>(name, root_dist());
    l->set_level(spdlog::level::info);
    it = loggers.emplace(name, std::move(l)).first;
  }
  return *it->second;
}

void setup_logging() {
  const std::filesystem::path dir = root() / "logs";
  std::filesystem::create_directories(dir);
  auto file = std::make_shared<RotatingFileSink>(dir / "bot.log");
  auto console = std::make_shared<spdlog::sinks::stdout_sink_mt>();
  console->set_formatter(std::make_unique<LogLineFormatter>());
  // Replaces the list of targets, so a second call does not double each line.
  root_dist()->set_sinks({file, console});
}

RepeatLog::RepeatLog(std::string logger_name) : logger_(std::move(logger_name)) {}

// `repeats` leaves out the first line, which was written at once: three equal lines give that line
// and then a count of 2.
void RepeatLog::close(const Run& run) {
  if (run.repeats == 0) return;
  logger(logger_).log(run.level, "{} (ponovljeno još {}×)", run.text, run.repeats);
}

void RepeatLog::write(spdlog::level::level_enum level, const std::string& key,
                      const std::string& text) {
  std::vector<Run> closed;
  {
    std::lock_guard lock(m_);
    // A running number used as a clock: the run with the smallest `used` is the one idle longest.
    ++writes_;
    auto it = runs_.find(key);
    if (it != runs_.end() && it->second.text == text && it->second.level == level) {
      ++it->second.repeats;
      it->second.used = writes_;
      return;
    }
    if (it != runs_.end()) {
      closed.push_back(std::move(it->second));
      runs_.erase(it);
    } else if (runs_.size() >= kMaxKeys) {
      auto oldest = runs_.begin();
      // At the limit the longest idle run is closed to make room, so the map never exceeds
      // `kMaxKeys`.
      for (auto r = runs_.begin(); r != runs_.end(); ++r) {
        if (r->second.used < oldest->second.used) oldest = r;
      }
      closed.push_back(std::move(oldest->second));
      runs_.erase(oldest);
    }
    runs_.emplace(key, Run{level, text, 0, writes_});
  }
  // The count of the old run goes out before the new text, and after `m_` is released, so slow
  // output does not hold up other callers.
  for (const Run& run : closed) close(run);
  // The text is passed as an argument, so braces in it are not taken for placeholders.
  logger(logger_).log(level, "{}", text);
}

void RepeatLog::end(const std::string& key) {
  std::optional<Run> closed;
  {
    std::lock_guard lock(m_);
    auto it = runs_.find(key);
    if (it == runs_.end()) return;
    closed = std::move(it->second);
    runs_.erase(it);
  }
  close(*closed);
}

void RepeatLog::end_all() {
  std::map<std::string, Run> closed;
  {
    std::lock_guard lock(m_);
    // Emptying the map by a swap keeps the locked part short.
    closed.swap(runs_);
  }
  for (const auto& [key, run] : closed) close(run);
}

void append_crash_record(const std::string& what) {
  // No exception leaves this function; on failure the record is simply not written.
  try {
    const std::filesystem::path dir = root() / "logs";
    std::filesystem::create_directories(dir);
    std::FILE* out = open_owner_only(dir / "crash.log");
    if (!out) return;
    const std::string line =
        py::strftime(SystemClock::instance().utc_now(), "%Y-%m-%d %H:%M:%S") + " " + what + "\n";
    std::fwrite(line.data(), 1, line.size(), out);
    std::fclose(out);
  } catch (...) {
  }
}

}  // namespace brontix
