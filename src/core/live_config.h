#pragma once
// The live configuration: one nested mapping shared by every thread. Readers take `read()` once
// per operation and get an immutable tree that never changes under them; writers go through
// `update(fn)`, which copies the tree, lets `fn` edit the copy and publishes it, all under one
// writer mutex. Never call the journal, the terminal or the network inside `fn`.
//
// The pointer to the current tree sits in a SharedSlot, whose lock is held only while the
// pointer is copied or swapped: a reader never waits for a writer's copy or edit, and every
// publication happens before each read that returns it.
#include <memory>
#include <mutex>
#include <type_traits>
#include <utility>

#include "core/shared_slot.h"
#include "core/value.h"

namespace brontix {

class LiveConfig {
 public:
  explicit LiveConfig(Value initial = Value::object())
      : current_(std::make_shared<const Value>(std::move(initial))) {}
  LiveConfig(const LiveConfig&) = delete;
  LiveConfig& operator=(const LiveConfig&) = delete;

  // The current tree; safe to keep and read for as long as the caller likes. Any thread; never
  // waits for an `update` in progress.
  std::shared_ptr<const Value> read() const { return current_.load(); }

  // Copies, edits with `fn` and publishes. When `fn` throws nothing is published and the
  // exception passes on. Returns what `fn` returned. `fn` may call `read()`, which still gives
  // the tree from before this update.
  template <typename Fn>
  auto update(Fn&& fn) {
    std::lock_guard lock(writer_);
    auto copy = std::make_shared<Value>(*current_.load());
    if constexpr (std::is_void_v<decltype(fn(*copy))>) {
      fn(*copy);
      publish(std::move(copy));
    } else {
      auto result = fn(*copy);
      publish(std::move(copy));
      return result;
    }
  }

  // Replaces the whole tree.
  void replace(Value v) {
    std::lock_guard lock(writer_);
    publish(std::make_shared<const Value>(std::move(v)));
  }

 private:
  // Publishes `next`; the old tree is let go after the slot's lock, so a reader never waits for a
  // large tree to be freed. The caller holds `writer_`.
  void publish(std::shared_ptr<const Value> next) { current_.store(std::move(next)); }

  SharedSlot<const Value> current_;
  std::mutex writer_;  // one writer at a time
};

}  // namespace brontix
