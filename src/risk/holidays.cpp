/*
 * Works out by pure calendar arithmetic which market holiday, if any, falls on a date. The fixed
 * month and day table is searched first, then the two days counted from Easter Sunday, then the
 * holidays defined by a weekday within a month. The weekday rules rest on a remainder that rounds
 * down, so an offset to the next wanted weekday lands in 0 to 6 even when the subtraction is
 * negative. No state is kept between calls.
 */
#include "risk/holidays.h"

#include <array>

#include "core/errors.h"

namespace brontix {

namespace {

using namespace std::chrono;

// Integer division and remainder rounding down, as Python's // and %.
constexpr long long floordiv(long long a, long long b) {
  // C++ division truncates toward zero, so a quotient of mixed signs with a remainder is one too
  // high: -7 / 2 gives -3 and is corrected to -4.
  const long long q = a / b;
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}
constexpr long long mod(long long a, long long b) { return a - floordiv(a, b) * b; }

// Monday = 0 .. Sunday = 6.
long long weekday_of(sys_days d) { return weekday{d}.iso_encoding() - 1; }

struct Fixed {
  unsigned month, day;
  const char* name;
};

constexpr std::array<Fixed, 8> kFixed = {{
    {1, 1, "Nova godina"},
    {12, 24, "Badnje veče (pola dana)"},
    {12, 25, "Božić"},
    {12, 26, "drugi dan Božića (UK)"},
    {12, 31, "Silvestrovo (pola dana)"},
    {7, 4, "Dan nezavisnosti SAD"},
    {7, 3, "dan pre 4. jula (pola dana)"},
    {11, 11, "Dan veterana SAD (obveznice zatvorene)"},
}};

// The first Monday on or after the first of `m`, plus `weeks` weeks.
sys_days monday_of(year y, month m, int weeks) {
  const sys_days first{y / m / 1};
  // The outer mod turns 7 into 0 when the first is itself a Monday. January 2024 starts on one, so
  // weeks = 2 gives the 15th.
  return first + days{mod(7 - weekday_of(first), 7) + 7 * weeks};
}

}  // namespace

// For 2024: a = 10, h = 4, n = 5, m = 0, so sum = 123; 123 / 31 gives month 3 and the remainder 30
// plus 1 gives day 31, March 31.
year_month_day _easter(int y) {
  const long long a = mod(y, 19), b = floordiv(y, 100), c = mod(y, 100);
  const long long d = floordiv(b, 4), e = mod(b, 4);
  const long long f = floordiv(b + 8, 25), g = floordiv(b - f + 1, 3);
  const long long h = mod(19 * a + b - d - g + 15, 30);
  const long long i = floordiv(c, 4), k = mod(c, 4);
  const long long n = mod(32 + 2 * e + 2 * i - h - k, 7);
  const long long m = floordiv(a + 11 * h + 22 * n, 451);
  const long long sum = h + n - 7 * m + 114;
  return year{y} / month{static_cast<unsigned>(floordiv(sum, 31))} /
         day{static_cast<unsigned>(mod(sum, 31) + 1)};
}

std::optional<std::string> holiday_name(year_month_day d) {
  // Must precede the sys_days conversion, which would quietly roll February 30, 2025 over to March
  // 2.
  if (!d.ok()) throw ValueError("not a calendar date");
  const year y = d.year();
  const sys_days day_{d};
  const sys_days easter{_easter(static_cast<int>(y))};

  for (const auto& f : kFixed) {
    if (d.month() == month{f.month} && d.day() == std::chrono::day{f.day}) return f.name;
  }
  if (day_ == easter - days{2}) return "Veliki petak";
  if (day_ == easter + days{1}) return "Uskršnji ponedeljak (UK/EU)";

  const sys_days nov1{y / November / 1};
  // Thursday is 3. November 1, 2024 is a Friday (4), so mod(-1, 7) = 6 reaches the first Thursday
  // and 21 more days the fourth, November 28.
  const sys_days thanksgiving = nov1 + days{mod(3 - weekday_of(nov1), 7) + 21};
  if (day_ == thanksgiving) return "Dan zahvalnosti SAD";
  if (day_ == thanksgiving + days{1}) return "dan posle Dana zahvalnosti (pola dana)";

  const sys_days may31{y / May / 31};
  // Stepping back by the weekday number lands on the last Monday: May 31, 2024 is a Friday (4),
  // giving May 27.
  if (day_ == may31 - days{weekday_of(may31)}) return "Memorial Day SAD";
  if (day_ == monday_of(y, September, 0)) return "Dan rada SAD";
  if (day_ == monday_of(y, January, 2)) return "MLK dan SAD";
  if (day_ == monday_of(y, February, 2)) return "Presidents' Day SAD";
  return std::nullopt;
}

}  // namespace brontix
