#pragma once
// Market holidays: the Serbian name of the holiday on a calendar date (United States, United
// Kingdom and EU markets, Christmas and New Year; half days count). Pure; any thread.
#include <chrono>
#include <optional>
#include <string>

namespace brontix {

// The name of the holiday on `d`, or none. Weekends are not holidays unless a fixed date falls
// on them; nothing is moved to an observed day. Throws ValueError for a date that is not valid.
std::optional<std::string> holiday_name(std::chrono::year_month_day d);

// Easter Sunday of the Gregorian calendar in `year` (anonymous Gregorian algorithm).
std::chrono::year_month_day _easter(int year);

}  // namespace brontix
