#pragma once
// Calendar parts shared by the Python time helpers.
#include <chrono>
#include <string>

#include "core/py.h"

namespace brontix::py {

// The broken-down fields of a naive date-time.
struct Fields {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, microsecond = 0;
  int weekday = 0;  // Monday = 0
  int yday = 0;     // 1 .. 366
};
Fields fields(DateTime t);
// Monday = 0 .. Sunday = 6.
unsigned weekday_of(std::chrono::sys_days day);
// "+HH<sep>MM[<sep>SS]" as Python writes a UTC offset.
std::string offset_text(std::chrono::seconds offset, const char* sep);

}  // namespace brontix::py
