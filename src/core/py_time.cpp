// Python's datetime texts: isoformat(), strftime() and weekday helpers.
#include <locale.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>

#include "core/py.h"
#include "core/py_time_parts.h"

namespace brontix::py {
namespace {

// Built once, on the first call, and then shared. A fixed locale keeps day and month names the
// same whatever locale the process has set.
locale_t c_locale() {
  static const locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return loc;
}

}  // namespace

Fields fields(DateTime t) {
  using namespace std::chrono;
  // Rounds down, not towards zero, so times before 1970 work: one microsecond before the epoch
  // belongs to 1969-12-31 and leaves 23:59:59.999999 as the time of day.
  const auto day = floor<days>(t);
  const year_month_day ymd{day};
  const hh_mm_ss<microseconds> hms{t - day};
  Fields f;
  f.year = static_cast<int>(ymd.year());
  f.month = static_cast<int>(static_cast<unsigned>(ymd.month()));
  f.day = static_cast<int>(static_cast<unsigned>(ymd.day()));
  f.hour = static_cast<int>(hms.hours().count());
  f.minute = static_cast<int>(hms.minutes().count());
  f.second = static_cast<int>(hms.seconds().count());
  f.microsecond = static_cast<int>(hms.subseconds().count());
  f.weekday = static_cast<int>(weekday_of(day));
  // The difference counts from 0, hence the 1 added: 1 February is 31 days after 1 January and
  // gives 32.
  f.yday = static_cast<int>((day - sys_days{ymd.year() / January / 1}).count()) + 1;
  return f;
}

unsigned weekday_of(std::chrono::sys_days day) {
  // The ISO encoding runs from Monday = 1 to Sunday = 7.
  return std::chrono::weekday{day}.iso_encoding() - 1;
}

int weekday(DateTime t) { return static_cast<int>(fields(t).weekday); }

std::string isoformat(DateTime t, std::optional<std::chrono::seconds> utcoffset) {
  const Fields f = fields(t);
  char buf[64];
  int n = std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", f.year, f.month, f.day,
                        f.hour, f.minute, f.second);
  std::string out(buf, static_cast<std::size_t>(n));
  // A zero fraction is left out altogether; any other is written with six digits, so 5
  // microseconds give ".000005".
  if (f.microsecond != 0) {
    n = std::snprintf(buf, sizeof buf, ".%06d", f.microsecond);
    out.append(buf, static_cast<std::size_t>(n));
  }
  if (utcoffset) out += offset_text(*utcoffset, ":");
  return out;
}

std::string offset_text(std::chrono::seconds offset, const char* sep) {
  long long s = offset.count();
  const char sign = s < 0 ? '-' : '+';
  // The sign is taken first and the division done on the magnitude, otherwise each part would
  // carry its own minus. With ":" as separator, -19800 seconds give "-05:30".
  s = std::llabs(s);
  char buf[32];
  int n = std::snprintf(buf, sizeof buf, "%c%02lld%s%02lld", sign, s / 3600, sep, s / 60 % 60);
  if (s % 60 != 0) n += std::snprintf(buf + n, sizeof buf - n, "%s%02lld", sep, s % 60);
  return std::string(buf, static_cast<std::size_t>(n));
}

std::string strftime(DateTime t, std::string_view format) {
  const Fields f = fields(t);
  // %f, %z and %Z are Python's own; the rest goes to the C library (C locale), as in CPython.
  std::string fmt;
  for (std::size_t i = 0; i < format.size(); ++i) {
    const char c = format[i];
    // A lone "%" at the very end has no directive to go with it and is copied as plain text.
    if (c != '%' || i + 1 >= format.size()) {
      fmt += c;
      continue;
    }
    // Takes the directive together with its "%", so "%%f" passes through as the pair "%%" and a
    // plain "f", not as microseconds.
    const char d = format[++i];
    if (d == 'f') {
      char buf[16];
      std::snprintf(buf, sizeof buf, "%06d", f.microsecond);
      fmt += buf;
    } else if (d != 'z' && d != 'Z') {  // naive time: no offset, no zone name
      fmt += '%';
      fmt += d;
    }
  }
  struct tm tm {};
  tm.tm_year = f.year - 1900;
  tm.tm_mon = f.month - 1;
  tm.tm_mday = f.day;
  tm.tm_hour = f.hour;
  tm.tm_min = f.minute;
  tm.tm_sec = f.second;
  // struct tm counts weekdays from Sunday = 0, so Sunday moves from 6 to 0 and Monday from 0 to 1.
  // Its years count from 1900, and its months and days of the year from 0.
  tm.tm_wday = (f.weekday + 1) % 7;
  tm.tm_yday = f.yday - 1;
  tm.tm_isdst = -1;
  std::string out;
  for (std::size_t size = 1024;; size *= 2) {
    out.assign(size, '\0');
    const std::size_t n = strftime_l(out.data(), size, fmt.c_str(), &tm, c_locale());
    // strftime_l answers 0 both for a buffer that is too small and for a text that is truly empty.
    // The size limit ends the doubling in the second case; a format of just "%z" leaves fmt empty
    // and returns on the first pass.
    if (n > 0 || size >= 256 * fmt.size()) {
      out.resize(n);
      return out;
    }
  }
}

// %G is the year that owns the ISO week, which near New Year can differ from the calendar year, so
// it must be paired with %V and not %Y.
std::string iso_week(DateTime t) { return strftime(t, "%G-W%V"); }

}  // namespace brontix::py
