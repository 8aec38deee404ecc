// The leftover-worker sweep against stand-in processes.
#include <gtest/gtest.h>

#include "supervisor/supervisor.h"
#include "supervisor/test_support.h"

namespace brontix {
namespace {

using supervisor_testing::eventually;
using supervisor_testing::runs_standin;

std::shared_ptr<WorkerProcess> start_standin(const std::vector<std::string>& args,
                                             const std::filesystem::path& folder) {
  std::vector<std::string> argv{STANDIN_EXE};
  argv.insert(argv.end(), args.begin(), args.end());
  auto p = WorkerProcess::spawn(argv, folder);
  EXPECT_TRUE(eventually([&] { return runs_standin(p->pid()); }));
  return p;
}

TEST(Sweep, KillsOnlyTheLookAlikeWorkerOfThisFolder) {
  testing::TempDir here, other;
  auto stale = start_standin({"--worker"}, here.path());
  auto elsewhere = start_standin({"--worker"}, other.path());
  auto other_args = start_standin({"--worker", "--tray"}, here.path());
  auto no_flag = start_standin({"--tray"}, here.path());
  std::vector<int> pauses;
  ::testing::internal::CaptureStdout();
  const int n = kill_stale_workers(STANDIN_EXE, here.path(), [&](int s) { pauses.push_back(s); });
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(n, 1);
  EXPECT_EQ(out, "Ugašen zaostali proces bota iz pozadine: " + std::to_string(stale->pid()) + "\n");
  EXPECT_EQ(pauses, std::vector<int>{2});
  EXPECT_EQ(stale->wait(), -SIGKILL);
  for (auto* p : {&elsewhere, &other_args, &no_flag}) {
    EXPECT_FALSE((*p)->ended());
    (*p)->kill_tree();
    (*p)->wait();
  }
}

TEST(Sweep, ListsEveryStoppedWorkerAndAFolderWithAQuote) {
  testing::TempDir base;
  const auto here = base / "it's here";
  std::filesystem::create_directories(here);
  auto a = start_standin({"--worker"}, here);
  auto b = start_standin({"--worker"}, here);
  ::testing::internal::CaptureStdout();
  const int n = kill_stale_workers(STANDIN_EXE, here, [](int) {});
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(n, 2);
  const std::string p1 = std::to_string(a->pid()), p2 = std::to_string(b->pid());
  EXPECT_TRUE(out == "Ugašen zaostali proces bota iz pozadine: " + p1 + ", " + p2 + "\n" ||
              out == "Ugašen zaostali proces bota iz pozadine: " + p2 + ", " + p1 + "\n")
      << out;
  a->wait();
  b->wait();
}

TEST(Sweep, NothingToStopWritesNothingAndDoesNotPause) {
  testing::TempDir here;
  bool paused = false;
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(kill_stale_workers(STANDIN_EXE, here.path(), [&](int) { paused = true; }), 0);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_FALSE(paused);
}

}  // namespace
}  // namespace brontix
