/*
 * Checks Row both as a statement yields it and as built by hand, covering the order of name
 * look-up, the two kinds of miss and the column order of the converted mapping.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>

#include "core/errors.h"
#include "journal/test_support.h"

namespace brontix {
namespace {

using ::testing::ElementsAre;

TEST_F(JournalTest, RowsReadByPositionAndNameAndConvertInColumnOrder) {
  auto row = j->_one("SELECT 1 AS zeta, 2.5 AS Alpha, 'x' AS mid, NULL AS empty");
  ASSERT_TRUE(row);
  EXPECT_THAT(row->columns(), ElementsAre("zeta", "Alpha", "mid", "empty"));
  EXPECT_EQ((*row)[0], 1);
  EXPECT_TRUE((*row)[0].is_number_integer());
  EXPECT_EQ((*row)["alpha"], 2.5);  // names ignore ASCII case
  EXPECT_TRUE((*row)["empty"].is_null());
  EXPECT_THROW((*row)["missing"], KeyError);
  // Four columns fill positions 0 to 3, so 4 is the first one past the end.
  EXPECT_THROW((*row)[4], std::out_of_range);
  EXPECT_FALSE(row->contains("missing"));
  EXPECT_EQ(row->to_value().dump(), R"({"zeta":1,"Alpha":2.5,"mid":"x","empty":null})");
}

TEST(Row, RejectsNamesAndValuesOfDifferentCounts) {
  auto names = std::make_shared<const std::vector<std::string>>(std::vector<std::string>{"a"});
  EXPECT_THROW(Row(names, {}), std::invalid_argument);
  // With the case-folding pass alone, both names would stop at the first column and read 1.
  Row dup(std::make_shared<const std::vector<std::string>>(std::vector<std::string>{"x", "X"}),
          {1, 2});
  EXPECT_EQ(dup["X"], 2);  // an exact name wins over a case-insensitive one
  EXPECT_EQ(dup["x"], 1);
}

}  // namespace
}  // namespace brontix
