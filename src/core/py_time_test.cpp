// strptime/strftime/isoformat/weekday against CPython's datetime. The tables strptime,
// strftime and isoformat under testing/data/ were produced by testing/data/gen_py_tables.py.
#include <gtest/gtest.h>

#include "core/errors.h"
#include "core/py.h"
#include "core/py_test_table.h"

namespace brontix {
namespace {

using testing_tables::error_message;
using testing_tables::read_table;

py::DateTime from_iso(const std::string& iso) {
  // Date and time down to the second take 19 characters, so a longer text must carry a fraction.
  // isoformat drops a zero fraction, which is why both forms occur.
  const auto p = py::strptime(iso, iso.size() > 19 ? "%Y-%m-%dT%H:%M:%S.%f" : "%Y-%m-%dT%H:%M:%S");
  return p.time;
}

TEST(PyStrptime, MatchesCPython) {
  for (const auto& row : read_table("strptime.jsonl")) {
    const std::string text = row[0].get<std::string>(), format = row[1].get<std::string>();
    const Value& want = row[2];
    SCOPED_TRACE(row.dump());
    // One table holds both outcomes: "ok" with the expected text, or an error. Each branch first
    // checks that the row wanted that outcome, so a wrongly accepted or wrongly refused text
    // fails.
    try {
      const py::Parsed p = py::strptime(text, format);
      ASSERT_TRUE(want.contains("ok")) << "accepted: " << py::isoformat(p.time, p.utcoffset);
      EXPECT_EQ(py::isoformat(p.time, p.utcoffset), want["ok"].get<std::string>());
    } catch (const ValueError& e) {
      ASSERT_FALSE(want.contains("ok")) << e.what();
      // The wording of the error is compared too, not just the fact that one was thrown.
      EXPECT_EQ(e.what(), error_message(want));
    }
  }
}

TEST(PyStrptime, OffsetIsKeptApartFromTheWallTime) {
  const auto p = py::strptime("2024-01-05T10:20:30-0800", "%Y-%m-%dT%H:%M:%S%z");
  // The clock reading stays 10:20:30 and is not shifted to UTC; the eight hours are found only in
  // utcoffset, as -28800 seconds.
  EXPECT_EQ(py::isoformat(p.time), "2024-01-05T10:20:30");
  ASSERT_TRUE(p.utcoffset.has_value());
  EXPECT_EQ(p.utcoffset->count(), -8 * 3600);
  EXPECT_FALSE(py::strptime("2024-01-05", "%Y-%m-%d").utcoffset.has_value());
}

TEST(PyStrftime, MatchesCPython) {
  for (const auto& row : read_table("strftime.jsonl"))
    EXPECT_EQ(py::strftime(from_iso(row[0].get<std::string>()), row[1].get<std::string>()),
              row[2].get<std::string>())
        << row.dump();
}

TEST(PyIsoformat, MatchesCPythonWithWeekday) {
  for (const auto& row : read_table("isoformat.jsonl")) {
    // The first column counts microseconds from the epoch, so the calendar arithmetic is tested
    // without going through strptime.
    const py::DateTime t{std::chrono::microseconds{row[0].get<std::int64_t>()}};
    std::optional<std::chrono::seconds> offset;
    // A null in the row means a naive time, which must print no offset; an offset of 0 is a
    // different case.
    if (!row[1].is_null()) offset = std::chrono::seconds{row[1].get<int>()};
    EXPECT_EQ(py::isoformat(t, offset), row[2].get<std::string>()) << row.dump();
    EXPECT_EQ(py::weekday(t), row[3].get<int>()) << row.dump();
  }
}

TEST(PyIsoWeek, UsesIsoYearAroundYearEnds) {
  using namespace std::chrono;
  // An ISO week belongs to the year of its Thursday. Monday 2024-12-30 shares a week with Thursday
  // 2025-01-02, and Sunday 2021-01-03 with Thursday 2020-12-31, so the year moves forward in one
  // case and back in the other.
  EXPECT_EQ(py::iso_week(sys_days{2024y / December / 30}), "2025-W01");
  EXPECT_EQ(py::iso_week(sys_days{2021y / January / 3}), "2020-W53");
  EXPECT_EQ(py::iso_week(sys_days{2026y / December / 14}), "2026-W51");
}

}  // namespace
}  // namespace brontix
