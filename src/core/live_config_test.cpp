/*
 * Checks that a tree obtained from `LiveConfig` never changes and that updates are published
 * whole, first on one thread and then with readers and writers racing. The racing tests count what
 * went wrong or compare a final total, so they do not depend on how the threads interleave. The
 * closing tests cover the manual clock, guarded threads and the event flag.
 */
#include "core/live_config.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "core/clock.h"
#include "core/event.h"
#include "core/thread.h"

namespace brontix {
namespace {

TEST(LiveConfig, ReadersKeepTheirTreeWhileWritersPublishNewOnes) {
  LiveConfig cfg(Value{{"a", 1}});
  auto before = cfg.read();
  cfg.update([&](Value& v) {
    v["a"] = 2;
    // The edit above touched only the copy, which is published after this function returns.
    EXPECT_EQ((*cfg.read())["a"], 1);  // a read inside an update sees the tree before it
  });
  EXPECT_EQ((*before)["a"], 1);
  EXPECT_EQ((*cfg.read())["a"], 2);
}

TEST(LiveConfig, ThrowingUpdatePublishesNothing) {
  LiveConfig cfg(Value{{"a", 1}});
  // The throw comes after the edit, so the test shows that the changed copy is dropped.
  EXPECT_THROW(cfg.update([](Value& v) {
    v["a"] = 5;
    throw std::runtime_error("no");
  }),
               std::runtime_error);
  EXPECT_EQ((*cfg.read())["a"], 1);
  // Returning 2 shows that `a` is still 1, and that the failed update released the writer mutex;
  // otherwise this call would block.
  EXPECT_EQ(cfg.update([](Value& v) { return v["a"].get<int>() + 1; }), 2);
}

TEST(LiveConfig, ConcurrentUpdatesAreNotLost) {
  LiveConfig cfg(Value{{"n", 0}});
  std::vector<std::thread> ts;
  for (int t = 0; t < 4; ++t) {
    ts.emplace_back([&] {
      // Each update reads and then writes the counter. Four threads with 250 rounds reach 1000
      // only if the copy and the publication happen under one lock.
      for (int i = 0; i < 250; ++i) cfg.update([](Value& v) { v["n"] = v["n"].get<int>() + 1; });
    });
  }
  std::atomic<bool> done{false};
  std::thread reader([&] {
    while (!done) ASSERT_TRUE(cfg.read()->contains("n"));
  });
  for (auto& t : ts) t.join();
  done = true;
  reader.join();
  EXPECT_EQ((*cfg.read())["n"], 1000);
}

// Readers on several threads against a stream of updates: each reader sees whole trees only (both
// keys written by one update), never an older tree after a newer one, and, under a thread checker,
// no data race between a read and the publication of the next tree.
TEST(LiveConfig, ReadersRacingUpdatesSeeWholeTreesInOrder) {
  LiveConfig cfg(Value{{"a", 0}, {"b", 0}});
  constexpr int kUpdates = 2000;
  std::atomic<bool> done{false};
  std::atomic<int> faults{0};
  // Updates begin only once all four readers are running, so that the two really overlap.
  std::atomic<int> started{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([&] {
      ++started;
      int last = 0;
      while (!done.load()) {
        const auto tree = cfg.read();
        const int a = (*tree)["a"].get<int>();
        // Unequal keys would mean a half-written tree, and a smaller number an older tree after a
        // newer one. An equal number is fine, since the same tree may be read twice.
        if (a != (*tree)["b"].get<int>() || a < last) ++faults;
        last = a;
      }
    });
  }
  while (started.load() < 4) std::this_thread::yield();
  for (int i = 1; i <= kUpdates; ++i) {
    // Alternates between both ways of publishing.
    if (i % 2 == 0) {
      cfg.update([i](Value& v) {
        v["a"] = i;
        v["b"] = i;
      });
    } else {
      cfg.replace(Value{{"a", i}, {"b", i}});
    }
  }
  done = true;
  for (auto& r : readers) r.join();
  EXPECT_EQ(faults.load(), 0);
  EXPECT_EQ((*cfg.read())["a"], kUpdates);
}

TEST(Clock, ManualClockBreaksDownUtcAndLocalTime) {
  using namespace std::chrono;
  // 2026-12-20 is a Sunday.
  ManualClock clock(sys_days{2026y / 12 / 20} + 23h + 30min + 5s + 250ms, hours{2});
  // 23:30 UTC on Sunday plus two hours is 01:30 on Monday the 21st. Weekdays count from Monday as
  // 0, so the UTC side gives 6.
  auto local = clock.local_now();
  EXPECT_EQ(local.day, 21);
  EXPECT_EQ(local.hour, 1);
  EXPECT_EQ(local.weekday, 0);  // Monday after the shift
  auto utc = break_down(clock.utc_now());
  EXPECT_EQ(utc.weekday, 6);
  EXPECT_EQ(utc.microsecond, 250000);
  clock.advance(seconds{3600});
  EXPECT_DOUBLE_EQ(clock.wall(), duration<double>(clock.utc_now().time_since_epoch()).count());
}

TEST(Threads, EscapingExceptionIsContainedAndNameIsSet) {
  Event done;
  std::string name;
  auto t = spawn_thread("desk-scalper-long-name", [&] {
    char buf[32] = {0};
    pthread_getname_np(pthread_self(), buf, sizeof buf);
    name = buf;
    // Set before the throw, so the flag proves that the body ran this far.
    done.set();
    throw std::runtime_error("boom");
  });
  t.join();
  EXPECT_TRUE(done.is_set());
  // Linux keeps at most 15 characters of a thread name, so the rest is cut off.
  EXPECT_EQ(name, "desk-scalper-lo");
  // Throws an int, to show that exceptions outside `std::exception` are caught too.
  EXPECT_FALSE(run_guarded("bot", "pass", [] { throw 1; }));
  EXPECT_TRUE(run_guarded("bot", "pass", [] {}));
}

TEST(Event, WaitForTimesOutOrSeesTheFlag) {
  Event e;
  EXPECT_FALSE(e.wait_for(std::chrono::milliseconds(1)));
  std::thread t([&] { e.set(); });
  // Passes whether `set` runs before or during the wait, because the flag stays up until `clear`.
  EXPECT_TRUE(e.wait_for(std::chrono::seconds(5)));
  t.join();
  e.clear();
  EXPECT_FALSE(e.is_set());
}

}  // namespace
}  // namespace brontix
