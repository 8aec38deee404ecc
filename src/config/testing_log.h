/*
 * Attaches a ring-buffer sink to the root distributing sink on construction and detaches it on
 * destruction, so the capture runs beside the sinks already there.
 */
#pragma once
// Test helper: captures the log records written while it lives, as "<logger>|<level>|<message>".
#include <spdlog/sinks/dist_sink.h>
#include <spdlog/sinks/ringbuffer_sink.h>

#include <memory>
#include <string>
#include <vector>

#include "core/log.h"

namespace brontix::testing {

class LogCapture {
 public:
  // Holds the latest 1000 records; older ones are overwritten.
  LogCapture() : sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(1000)) {
    sink_->set_pattern("%n|%l|%v");
    dist()->add_sink(sink_);
  }
  ~LogCapture() { dist()->remove_sink(sink_); }
  // A copy would detach the shared sink when destroyed, ending the capture of the original.
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<std::string> lines() const {
    auto out = sink_->last_formatted();
    for (auto& line : out) {
      while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    }
    return out;
  }

 private:
  // The root sink must be a `dist_sink_mt`; the cast yields null for another type.
  static std::shared_ptr<spdlog::sinks::dist_sink_mt> dist() {
    return std::dynamic_pointer_cast<spdlog::sinks::dist_sink_mt>(log_root_sink());
  }
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
};

}  // namespace brontix::testing
