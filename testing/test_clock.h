#pragma once
// The moment the tests that run the real program work at, whatever the machine's date and hour.
#include <chrono>
#include <string>

namespace brontix::testing {

// Wednesday 2026-12-16 10:00:00 UTC: a trading day, far from the Friday cut-off, the weekend, the
// market holidays, the UTC date change and the weekly report's Monday 06:00.
inline constexpr std::chrono::sys_seconds kTestMoment =
    std::chrono::sys_days{std::chrono::year{2026} / 12 / 16} + std::chrono::hours{10};

// Puts this process and every process it starts from now on onto a clock that reads kTestMoment
// now and moves at real speed: sets the test clock's environment variable (kept when a parent has
// set it already) and checks that this process's SystemClock took it, ending the process with a
// message when something read the SystemClock first. Later calls return the same text. Returns
// "NAME=value" as it stands in the environment.
const std::string& use_test_clock();

}  // namespace brontix::testing
