#pragma once
// Waiting in tests for what another thread or process brings about: on the condition, with a
// deadline generous enough for a loaded machine, never for a fixed time.
#include <chrono>
#include <thread>

namespace brontix::testing {

// Asks `done` every `every` until it answers true or `limit` has passed; answers its last word.
template <typename Fn>
bool eventually(Fn&& done, std::chrono::milliseconds limit = std::chrono::seconds(60),
                std::chrono::milliseconds every = std::chrono::milliseconds(10)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(every);
  }
  return done();
}

}  // namespace brontix::testing
