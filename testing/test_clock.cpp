/*
 * Pins one process tree to a single clock offset: the first call takes or computes it, publishes
 * it in the environment and aborts unless SystemClock reports the same number.
 */
#include "testing/test_clock.h"

#include <cstdio>
#include <cstdlib>

#include "core/clock.h"

namespace brontix::testing {

const std::string& use_test_clock() {
  static const std::string setting = [] {
    if (std::getenv(kTestClockEnv) == nullptr) {
      using namespace std::chrono;
      // Whole seconds: at 09:59:30.7 on the test day the offset is 30.
      const auto offset = kTestMoment - floor<seconds>(system_clock::now());
      ::setenv(kTestClockEnv, std::to_string(offset.count()).c_str(), 1);
    }
    const std::string value = std::getenv(kTestClockEnv);
    if (std::to_string(SystemClock::instance().offset().count()) != value) {
      std::fprintf(stderr, "the SystemClock was read before the test clock was set\n");
      std::abort();
    }
    return std::string(kTestClockEnv) + "=" + value;
  }();
  return setting;
}

}  // namespace brontix::testing
