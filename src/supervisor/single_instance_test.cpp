#include "supervisor/single_instance.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "testing/temp_dir.h"

namespace brontix {
namespace {

TEST(InstanceName, IsTheFolderDigestIgnoringLetterCase) {
  // python3 -c "import hashlib; print(hashlib.sha1('/srv/brontix'.encode()).hexdigest()[:16])"
  EXPECT_EQ(instance_name("/srv/brontix"), "brontix-b563a94060038ebd");
  EXPECT_EQ(instance_name("/SRV/Brontix"), instance_name("/srv/brontix"));
  EXPECT_EQ(instance_name("/srv/ČAČAK"), instance_name("/srv/čačak"));
  EXPECT_NE(instance_name("/srv/brontix2"), instance_name("/srv/brontix"));
}

TEST(InstanceLock, IsHeldByOneHolderAtATime) {
  testing::TempDir dir;
  const int first = take_instance_lock(dir.path());
  ASSERT_GE(first, 0);
  EXPECT_EQ(take_instance_lock(dir.path()), -1);
  testing::TempDir other;
  const int elsewhere = take_instance_lock(other.path());
  EXPECT_GE(elsewhere, 0);
  struct stat st {};
  ASSERT_EQ(stat((dir / (instance_name(dir.path()) + ".lock")).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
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
