#include "ai/reviewer.h"

#include <gtest/gtest.h>

namespace brontix::ai {
namespace {

// A result nobody filled in must never read as an approval.
TEST(ReviewResult, DefaultIsVetoWithoutConfidence) {
  ReviewResult r;
  EXPECT_EQ(r.action, "veto");
  EXPECT_EQ(r.confidence, 0.0);
  EXPECT_TRUE(r.stages.is_object());
  EXPECT_TRUE(r.stages.empty());
}

}  // namespace
}  // namespace brontix::ai
