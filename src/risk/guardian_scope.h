#pragma once
// The guardian lock as one scope per operation (private to the guardian's sources). Nested
// operations on the same thread re-enter it; when the outermost one ends the lock is released
// first and the notices queued meanwhile are sent afterwards, so no thread waits for the
// guardian while another thread talks to Telegram.
#include <string>
#include <utility>
#include <vector>

#include "core/log.h"
#include "risk/guardian.h"

namespace brontix {

class Guardian::Scope {
 public:
  explicit Scope(Guardian& g) : g_(g) {
    g_.m_.lock();
    ++g_.depth_;
  }
  Scope(const Scope&) = delete;
  Scope& operator=(const Scope&) = delete;
  ~Scope() {
    std::vector<std::string> out;
    if (--g_.depth_ == 0) out.swap(g_.outbox_);
    g_.m_.unlock();
    for (const auto& text : out) {
      try {
        g_.notify_(text);
      } catch (const std::exception& e) {
        logger("cuvar").warn("Telegram poruka nije poslata: {}", e.what());
      }
    }
  }

 private:
  Guardian& g_;
};

}  // namespace brontix
