#include "supervisor/single_instance.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "testing/temp_dir.h"

namespace brontix {
namespace {

namespace fs = std::filesystem;

TEST(InstanceLock, IsHeldByOneHolderAtATimeOnTheFolderItself) {
  testing::TempDir dir;
  const int first = take_instance_lock(dir.path());
  ASSERT_GE(first, 0);
  // Nothing in the folder carries the guard: emptying the folder leaves it held.
  EXPECT_TRUE(fs::is_empty(dir.path()));
  EXPECT_EQ(take_instance_lock(dir.path()), -1);
  // Another path to the same folder finds the same guard.
  fs::create_directory_symlink(dir.path(), dir.path().string() + "-link");
  EXPECT_EQ(take_instance_lock(dir.path().string() + "-link"), -1);
  fs::remove(dir.path().string() + "-link");
  testing::TempDir other;
  const int elsewhere = take_instance_lock(other.path());
  EXPECT_GE(elsewhere, 0);
  close(first);
  const int again = take_instance_lock(dir.path());
  EXPECT_GE(again, 0);
  close(again);
  close(elsewhere);
}

TEST(InstanceLock, AFailingTestCountsAsNotRunning) {
  EXPECT_EQ(take_instance_lock("/nonexistent/folder"), -2);
}

}  // namespace
}  // namespace brontix
