#pragma once
// Test support for the journal tests: a journal in its own temporary folder on a manual clock.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>

#include "core/clock.h"
#include "core/py.h"
#include "journal/journal.h"
#include "testing/temp_dir.h"

namespace brontix {

// UTC instant of a journal time text ("%Y-%m-%d %H:%M:%S").
inline UtcTime utc(std::string_view stamp) { return py::strptime(stamp, "%Y-%m-%d %H:%M:%S").time; }

class JournalTest : public ::testing::Test {
 protected:
  JournalTest() : clock(utc("2024-03-04 10:00:00")) {
    j = std::make_unique<Journal>(file(), clock);
  }
  std::string file() const { return (dir / "data/journal.db").string(); }
  void at(std::string_view stamp) { clock.set(utc(stamp)); }
  // The single value of a one-row, one-column query.
  Value scalar(std::string_view sql, const SqlArgs& args = {}) {
    auto row = j->_one(sql, args);
    EXPECT_TRUE(row.has_value()) << sql;
    return row ? (*row)[0] : Value();
  }

  testing::TempDir dir;
  ManualClock clock;
  std::unique_ptr<Journal> j;
};

}  // namespace brontix
