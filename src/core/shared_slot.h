#pragma once
// A shared pointer that any thread may read and replace. `load()` copies it and `store()` /
// `exchange()` replace it, each under a small mutex held only for the copy or the swap; a
// replaced target is let go after the lock, so a reader never waits for it to be freed. Every
// replacement happens before each load that returns it (a plain mutex, which every thread checker
// understands). Used in place of std::atomic<std::shared_ptr<T>>, whose load in this standard
// library releases its internal lock with relaxed ordering, so that a later store races with it.
#include <memory>
#include <mutex>
#include <utility>

namespace brontix {

template <class T>
class SharedSlot {
 public:
  SharedSlot() = default;
  explicit SharedSlot(std::shared_ptr<T> p) : p_(std::move(p)) {}
  SharedSlot(const SharedSlot&) = delete;
  SharedSlot& operator=(const SharedSlot&) = delete;

  std::shared_ptr<T> load() const {
    std::lock_guard lock(m_);
    return p_;
  }
  // Replaces the pointer; the old target is released after the lock.
  void store(std::shared_ptr<T> next) { exchange(std::move(next)); }
  // Replaces the pointer and answers the old one.
  std::shared_ptr<T> exchange(std::shared_ptr<T> next) {
    {
      std::lock_guard lock(m_);
      p_.swap(next);
    }
    return next;
  }

 private:
  mutable std::mutex m_;
  std::shared_ptr<T> p_;
};

}  // namespace brontix
