#pragma once
// Calendar arithmetic of the simulated broker on whole seconds since 1970 (no time zone), and
// its market hours.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace brontix::sim {

inline constexpr std::int64_t kMinute = 60;
inline constexpr std::int64_t kHour = 3600;
inline constexpr std::int64_t kDay = 86400;
inline constexpr std::int64_t kWeek = 7 * kDay;

// Division rounding towards minus infinity.
constexpr std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  const std::int64_t q = a / b;
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

// Weekday of a second, Monday = 0 (1970-01-01 was a Thursday).
constexpr int weekday_of(std::int64_t seconds) {
  return static_cast<int>(((floor_div(seconds, kDay) + 3) % 7 + 7) % 7);
}

// Hour of the week, Monday 00:00 = 0 ... Sunday 23:00 = 167.
constexpr int hour_of_week(std::int64_t seconds) {
  const std::int64_t in_day = seconds - floor_div(seconds, kDay) * kDay;
  return weekday_of(seconds) * 24 + static_cast<int>(in_day / kHour);
}

// Whether the forex week is open at a UTC second: it closes Friday 22:00 and opens Sunday 22:00.
constexpr bool forex_week_open(std::int64_t utc_seconds) {
  const int how = hour_of_week(utc_seconds);
  return how < 4 * 24 + 22 || how >= 6 * 24 + 22;
}

// Days from 1970-01-01 to the given civil date (proleptic Gregorian).
std::int64_t days_from_civil(int year, unsigned month, unsigned day);

// Parses "YYYY-MM-DD HH:MM:SS" (surrounding blanks allowed) into seconds since 1970, taken as
// written; none when the text is not such a date and time.
std::optional<std::int64_t> parse_date_time(std::string_view text);

// "YYYY-MM-DD HH:MM:SS" of seconds since 1970.
std::string format_date_time(std::int64_t seconds);

}  // namespace brontix::sim
