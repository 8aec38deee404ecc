#pragma once
// A settable flag that threads can wait on (Python's threading.Event).
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace brontix {

class Event {
 public:
  void set() {
    {
      std::lock_guard lock(m_);
      flag_ = true;
    }
    cv_.notify_all();
  }
  void clear() {
    std::lock_guard lock(m_);
    flag_ = false;
  }
  bool is_set() const {
    std::lock_guard lock(m_);
    return flag_;
  }
  // Waits until set or until `timeout` passes; answers whether the flag is set.
  template <typename Rep, typename Period>
  bool wait_for(std::chrono::duration<Rep, Period> timeout) {
    std::unique_lock lock(m_);
    return cv_.wait_for(lock, timeout, [this] { return flag_; });
  }
  void wait() {
    std::unique_lock lock(m_);
    cv_.wait(lock, [this] { return flag_; });
  }

 private:
  mutable std::mutex m_;
  std::condition_variable cv_;
  bool flag_ = false;
};

}  // namespace brontix
