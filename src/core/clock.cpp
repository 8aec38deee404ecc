/*
 * Reads the machine's clocks and splits instants into calendar fields. The constructor takes the
 * test offset from the environment once, and utc_now() and wall() add it to each reading while
 * monotonic() leaves it out. Both local_now() methods hand a UTC instant and an offset to
 * break_down(), so real and manual clocks share the same calendar arithmetic.
 */
#include "core/clock.h"

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <system_error>

namespace brontix {

using namespace std::chrono;

LocalTime break_down(UtcTime t, seconds offset) {
  auto shifted = t + offset;
  // floor rounds towards the past, so the time of day stays non-negative before 1970: one second
  // before the epoch gives day -1 and 23:59:59.
  auto day = floor<days>(shifted);
  year_month_day ymd{day};
  hh_mm_ss hms{shifted - day};
  unsigned wd = weekday{day}.iso_encoding();  // Monday = 1 .. Sunday = 7
  return LocalTime{int(ymd.year()),
                   int(unsigned(ymd.month())),
                   int(unsigned(ymd.day())),
                   int(hms.hours().count()),
                   int(hms.minutes().count()),
                   int(hms.seconds().count()),
                   int(hms.subseconds().count()),
                   int(wd) - 1};
}

namespace {

// The offset the environment names, or why it is ignored.
struct TestClockSetting {
  seconds offset{0};
  std::string note;
};

TestClockSetting read_test_clock() {
  const char* text = std::getenv(kTestClockEnv);
  if (text == nullptr) return {};
  constexpr long long kMostSeconds = 100LL * 366 * 24 * 3600;
  long long value = 0;
  const char* end = text + std::strlen(text);
  // from_chars accepts a leading minus but not a plus, so the plus is stepped over here.
  const char* from = *text == '+' ? text + 1 : text;
  const auto [stop, ec] = std::from_chars(from, end, value);
  // An empty text or a lone "+" leaves from == end; "5s" parses 5 but stops before the end.
  if (from == end || ec != std::errc() || stop != end || value > kMostSeconds ||
      value < -kMostSeconds) {
    return {seconds{0}, std::string(kTestClockEnv) +
                            " is ignored: not a whole number of seconds within 100 years"};
  }
  return {seconds{value},
          "test clock: the machine's time shifted by " + std::to_string(value) + " s"};
}

}  // namespace

SystemClock::SystemClock() {
  TestClockSetting s = read_test_clock();
  offset_ = s.offset;
  note_ = std::move(s.note);
}

UtcTime SystemClock::utc_now() const {
  return time_point_cast<microseconds>(system_clock::now()) + offset_;
}

double SystemClock::wall() const {
  return duration<double>((system_clock::now() + offset_).time_since_epoch()).count();
}

double SystemClock::monotonic() const {
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

LocalTime SystemClock::local_now() const {
  // One reading supplies both the zone offset and the fields; tm is used only for tm_gmtoff, so
  // microseconds survive.
  auto now = utc_now();
  std::time_t tt = system_clock::to_time_t(time_point_cast<system_clock::duration>(now));
  std::tm tm{};
  localtime_r(&tt, &tm);
  return break_down(now, seconds{tm.tm_gmtoff});
}

SystemClock& SystemClock::instance() {
  static SystemClock clock;
  return clock;
}

LocalTime ManualClock::local_now() const { return break_down(utc_now(), local_offset_.load()); }

}  // namespace brontix
