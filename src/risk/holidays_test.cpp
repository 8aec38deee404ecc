/*
 * Checks the Easter calculation and the holiday names against a JSON table, then against a short
 * list of hand-picked dates. The table is parsed on first use and shared by the sweeps, which turn
 * dates into ISO text to look them up. The day-by-day sweep checks both directions: listed days
 * must carry the exact name, and unlisted days must have none.
 */
#include "risk/holidays.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "core/errors.h"
#include "core/json.h"

namespace brontix {
namespace {

using namespace std::chrono;

// testing/data/holidays.json, written by testing/data/gen_holidays.py from python3-dateutil's
// easter() and relativedelta weekday rules (a second, independent computation of every date).
const Value& expected() {
  // A function-local static is initialised once, on the first call, and lives until the program
  // ends, so the returned reference stays valid. The source directory macro makes the path
  // independent of the working directory.
  static const Value table = [] {
    std::ifstream in(std::string(BRONTIX_SOURCE_DIR) + "/testing/data/holidays.json",
                     std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return py::loads(text.str());
  }();
  return table;
}

year_month_day ymd(int y, unsigned m, unsigned d) { return year{y} / month{m} / day{d}; }

// Zero padding matters because the result is compared with, and used as, the table's text keys.
std::string iso(year_month_day d) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(d.year()),
                static_cast<unsigned>(d.month()), static_cast<unsigned>(d.day()));
  return buf;
}

TEST(Easter, MatchesDateutilFrom1583To4099) {
  const Value& table = expected().at("easter");
  // Requires all 2517 years, since a short table would let the loop below pass while checking
  // less.
  ASSERT_EQ(table.size(), 4099u - 1583u + 1u);
  for (const auto& [year_text, date] : table.items()) {
    EXPECT_EQ(iso(_easter(std::stoi(year_text))), date.get<std::string>()) << year_text;
  }
}

TEST(Easter, Extremes) {
  // March 22 and April 25 are the earliest and latest dates Gregorian Easter can take.
  EXPECT_EQ(_easter(2285), ymd(2285, 3, 22));
  EXPECT_EQ(_easter(2038), ymd(2038, 4, 25));
  EXPECT_EQ(_easter(2024), ymd(2024, 3, 31));
  EXPECT_EQ(_easter(2025), ymd(2025, 4, 20));
}

// Every day of each listed year: named exactly as the independent table says, none otherwise.
TEST(HolidayName, EveryDayOfManyYearsMatchesTable) {
  const Value& years = expected().at("holidays");
  ASSERT_GE(years.size(), 70u);
  for (const auto& [year_text, named] : years.items()) {
    const int y = std::stoi(year_text);
    std::size_t found = 0;
    // Stepping in sys_days crosses month ends and leap days without special handling; December 31
    // is included.
    for (sys_days d{ymd(y, 1, 1)}; d <= sys_days{ymd(y, 12, 31)}; d += days{1}) {
      const std::string key = iso(year_month_day{d});
      const auto name = holiday_name(year_month_day{d});
      if (named.contains(key)) {
        ++found;
        // ASSERT rather than EXPECT, because the next line dereferences the optional.
        ASSERT_TRUE(name.has_value()) << key;
        EXPECT_EQ(*name, named.at(key).get<std::string>()) << key;
      } else {
        EXPECT_FALSE(name.has_value()) << key << " " << name.value_or("");
      }
    }
    // Eight fixed dates, two from Easter and six weekday rules make 16. The count also catches a
    // table key that matches no day of the year, which the loop would otherwise pass over.
    EXPECT_EQ(found, 16u) << year_text;
  }
}

TEST(HolidayName, NamedEdgeCases) {
  struct Case {
    year_month_day d;
    const char* name;  // nullptr: no holiday
  };
  const Case cases[] = {
      {ymd(2024, 3, 29), "Veliki petak"},
      {ymd(2024, 4, 1), "Uskršnji ponedeljak (UK/EU)"},
      {ymd(2024, 3, 31), nullptr},  // Easter Sunday itself
      {ymd(2024, 1, 15), "MLK dan SAD"},
      {ymd(2024, 2, 19), "Presidents' Day SAD"},
      {ymd(2024, 5, 27), "Memorial Day SAD"},
      {ymd(2024, 9, 2), "Dan rada SAD"},
      {ymd(2024, 11, 28), "Dan zahvalnosti SAD"},
      {ymd(2024, 11, 29), "dan posle Dana zahvalnosti (pola dana)"},
      {ymd(2025, 4, 18), "Veliki petak"},
      {ymd(2025, 4, 21), "Uskršnji ponedeljak (UK/EU)"},
      {ymd(2025, 9, 1), "Dan rada SAD"},          // the first of the month is itself a Monday
      {ymd(2026, 7, 4), "Dan nezavisnosti SAD"},  // a Saturday: never moved
      {ymd(2026, 7, 3), "dan pre 4. jula (pola dana)"},
      {ymd(2026, 7, 6), nullptr},  // no observed day
      {ymd(2027, 12, 25), "Božić"},
      {ymd(2027, 12, 27), nullptr},
      {ymd(2025, 1, 2), nullptr},
      {ymd(2025, 12, 31), "Silvestrovo (pola dana)"},
  };
  for (const auto& c : cases) {
    const auto name = holiday_name(c.d);
    if (c.name == nullptr) {
      EXPECT_FALSE(name.has_value()) << iso(c.d);
    } else {
      // The placeholder text makes a missing name fail as an ordinary mismatch instead of
      // dereferencing an empty optional.
      EXPECT_EQ(name.value_or("<none>"), c.name) << iso(c.d);
    }
  }
}

// year_month_day can hold February 30 without complaint, so the rejection has to come from
// holiday_name.
TEST(HolidayName, InvalidDateRaises) { EXPECT_THROW(holiday_name(ymd(2025, 2, 30)), ValueError); }

}  // namespace
}  // namespace brontix
