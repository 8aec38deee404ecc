#pragma once
// The live configuration: one nested mapping shared by every thread. Readers take `read()` once
// per operation and get an immutable tree that never changes under them; writers go through
// `update(fn)`, which copies the tree, lets `fn` edit the copy and publishes it, all under one
// writer mutex. Never call the journal, the terminal or the network inside `fn`.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

#include "core/value.h"

namespace brontix {

class LiveConfig {
 public:
  explicit LiveConfig(Value initial = Value::object())
      : current_(std::make_shared<const Value>(std::move(initial))) {}

  // The current tree; safe to keep and read for as long as the caller likes.
  std::shared_ptr<const Value> read() const { return current_.load(); }

  // Copies, edits with `fn` and publishes. When `fn` throws nothing is published and the
  // exception passes on. Returns what `fn` returned.
  template <typename Fn>
  auto update(Fn&& fn) {
    std::lock_guard lock(writer_);
    auto copy = std::make_shared<Value>(*current_.load());
    if constexpr (std::is_void_v<decltype(fn(*copy))>) {
      fn(*copy);
      current_.store(std::move(copy));
    } else {
      auto result = fn(*copy);
      current_.store(std::move(copy));
      return result;
    }
  }

  // Replaces the whole tree.
  void replace(Value v) {
    std::lock_guard lock(writer_);
    current_.store(std::make_shared<const Value>(std::move(v)));
  }

 private:
  std::atomic<std::shared_ptr<const Value>> current_;
  std::mutex writer_;
};

}  // namespace brontix
