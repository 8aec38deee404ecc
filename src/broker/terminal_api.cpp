/*
 * Holds the current terminal backend and one process-wide lock, both built on first use, and
 * formats a terminal error as a tuple-like text of code and quoted description.
 */
#include "broker/terminal_api.h"

#include "core/py.h"
#include "core/shared_slot.h"

namespace brontix {

namespace {
SharedSlot<TerminalApi>& slot() {
  static SharedSlot<TerminalApi> s;
  return s;
}
}  // namespace

std::string TerminalError::text() const {
  return "(" + std::to_string(code) + ", " + py::repr(std::string_view(description)) + ")";
}

void use_backend(std::shared_ptr<TerminalApi> api) { slot().store(std::move(api)); }

std::shared_ptr<TerminalApi> backend() { return slot().load(); }

// Recursive, so a thread already holding it can enter another locking call.
std::recursive_mutex& terminal_lock() {
  static std::recursive_mutex m;
  return m;
}

}  // namespace brontix
