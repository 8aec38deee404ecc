// Expected texts produced with CPython 3.11: format(x, ".Nf") and format(x, "+.Nf").
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/py.h"

namespace brontix {
namespace {

struct FixedCase {
  double x;
  int n;
  const char* plain;
  const char* sign;
};

TEST(PyFixed, MatchesPythonFormat) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const FixedCase cases[] = {
      {2.675, 2, "2.67", "+2.67"},    // the binary value lies below the half
      {-0.001, 2, "-0.00", "-0.00"},  // a negative value keeps its sign
      {0.5, 0, "0", "+0"},            // half to even
      {1.5, 0, "2", "+2"},
      {2.5, 0, "2", "+2"},
      {-2.5, 0, "-2", "-2"},
      {0.125, 2, "0.12", "+0.12"},
      {-0.0, 2, "-0.00", "-0.00"},
      {123456.785, 2, "123456.79", "+123456.79"},
      {1e20, 1, "100000000000000000000.0", "+100000000000000000000.0"},
      {nan, 2, "nan", "+nan"},
      {-nan, 2, "nan", "+nan"},
      {-inf, 1, "-inf", "-inf"},
      {inf, 0, "inf", "+inf"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(py::fixed(c.x, c.n), c.plain) << c.x << " " << c.n;
    EXPECT_EQ(py::signed_fixed(c.x, c.n), c.sign) << c.x << " " << c.n;
  }
}

}  // namespace
}  // namespace brontix
