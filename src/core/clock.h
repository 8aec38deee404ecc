#pragma once
// Time sources. Business time (trading hours, day boundaries, journal stamps) is UTC from one
// injected Clock; tests use ManualClock and never sleep for real. Broker bar and tick times live on
// the broker server's clock and have their own type, so they cannot be mixed with UTC by mistake.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

namespace brontix {

using UtcTime = std::chrono::sys_time<std::chrono::microseconds>;
using UtcSeconds = std::chrono::sys_seconds;

// The broker server's clock: a wall clock of its own, with no conversion to or from UTC.
struct ServerClock {
  using duration = std::chrono::seconds;
  using rep = duration::rep;
  using period = duration::period;
  using time_point = std::chrono::time_point<ServerClock, duration>;
  static constexpr bool is_steady = false;
};
using ServerTime = ServerClock::time_point;

inline ServerTime server_time_from_epoch(std::int64_t seconds) {
  return ServerTime{std::chrono::seconds{seconds}};
}
inline std::int64_t epoch_seconds(ServerTime t) { return t.time_since_epoch().count(); }

// Local date and time of the machine, broken down (no time zone attached).
struct LocalTime {
  int year, month, day, hour, minute, second, microsecond;
  int weekday;  // Monday = 0
};

class Clock {
 public:
  virtual ~Clock() = default;
  // UTC now, microsecond resolution.
  virtual UtcTime utc_now() const = 0;
  // Seconds since the epoch as a float (Python's time.time()).
  virtual double wall() const = 0;
  // Monotonic seconds, for intervals (Python's time.monotonic()).
  virtual double monotonic() const = 0;
  // The machine's local date and time now.
  virtual LocalTime local_now() const = 0;
};

// Names the moment a test runs the real program at: whole seconds (an optional sign, at most 100
// years) added to the machine's UTC, wall and local time. Only the environment sets it, never a
// configuration; a test computes it once and hands it to every process it starts, so they and
// their restarts agree on one moment that moves at real speed.
inline constexpr const char* kTestClockEnv = "BRONTIX_TEST_CLOCK_OFFSET";

// The real clocks of the machine, shifted by the test clock's offset where the environment names
// one (read once, when the shared instance is made). Monotonic time is never shifted.
class SystemClock final : public Clock {
 public:
  UtcTime utc_now() const override;
  double wall() const override;
  double monotonic() const override;
  LocalTime local_now() const override;
  // What is added to the machine's clock: zero unless a test clock is set.
  std::chrono::seconds offset() const { return offset_; }
  // A line for the log when the environment names a test clock (set, or ignored and why); empty
  // otherwise.
  const std::string& test_clock_note() const { return note_; }
  // One shared instance.
  static SystemClock& instance();

 private:
  SystemClock();
  std::chrono::seconds offset_{0};
  std::string note_;
};

// A clock that moves only when told to. Thread-safe. Local time is UTC shifted by a fixed offset.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(UtcTime start = UtcTime{}, std::chrono::seconds local_offset = {})
      : now_us_(start.time_since_epoch().count()), local_offset_(local_offset) {}
  UtcTime utc_now() const override { return UtcTime{std::chrono::microseconds{now_us_.load()}}; }
  double wall() const override { return static_cast<double>(now_us_.load()) / 1e6; }
  double monotonic() const override { return wall(); }
  LocalTime local_now() const override;
  void set(UtcTime t) { now_us_ = t.time_since_epoch().count(); }
  void advance(std::chrono::microseconds d) { now_us_ += d.count(); }
  void set_local_offset(std::chrono::seconds o) { local_offset_ = o; }

 private:
  std::atomic<std::int64_t> now_us_;
  std::atomic<std::chrono::seconds> local_offset_;
};

// Breaks a UTC instant shifted by `offset` into calendar fields.
LocalTime break_down(UtcTime t, std::chrono::seconds offset = {});

}  // namespace brontix
