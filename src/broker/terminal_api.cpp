#include "broker/terminal_api.h"

#include <atomic>

#include "core/py.h"

namespace brontix {

namespace {
std::atomic<std::shared_ptr<TerminalApi>>& slot() {
  static std::atomic<std::shared_ptr<TerminalApi>> s;
  return s;
}
}  // namespace

std::string TerminalError::text() const {
  return "(" + std::to_string(code) + ", " + py::repr(std::string_view(description)) + ")";
}

void use_backend(std::shared_ptr<TerminalApi> api) { slot().store(std::move(api)); }

std::shared_ptr<TerminalApi> backend() { return slot().load(); }

std::recursive_mutex& terminal_lock() {
  static std::recursive_mutex m;
  return m;
}

}  // namespace brontix
