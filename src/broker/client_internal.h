#pragma once
// Helpers shared by the MT5Client source files; not part of the public interface.
#include <memory>
#include <mutex>
#include <stdexcept>

#include "broker/terminal_api.h"

namespace brontix::detail {

using TerminalGuard = std::lock_guard<std::recursive_mutex>;

// The installed terminal interface; throws std::runtime_error when there is none.
inline std::shared_ptr<TerminalApi> require_backend() {
  auto api = backend();
  if (!api) throw std::runtime_error("MT5 terminal interface is not available");
  return api;
}

// The order type of a side: exactly "buy" is a buy, anything else a sell.
inline int order_type_of(std::string_view side) {
  return side == "buy" ? mt5::ORDER_TYPE_BUY : mt5::ORDER_TYPE_SELL;
}

}  // namespace brontix::detail
