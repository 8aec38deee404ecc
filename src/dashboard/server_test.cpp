// The server under slow and idle clients: one deadline for the whole request from accept, heads
// read without holding a request thread, and a quick 503 when every request thread is busy.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "dashboard/test_support.h"
#include "testing/wait.h"

namespace brontix {
namespace {

using namespace std::chrono_literals;
using testing::Answer;
using testing::DashboardFixture;

// One thread waits at the gate until the test opens it; each wait is bounded, so a failed test
// never hangs.
class Gate {
 public:
  // Called by the waiting thread: marks it arrived and waits until `open` (at most 60 s).
  void arrive_and_wait() {
    std::unique_lock lock(m_);
    arrived_ = true;
    cv_.notify_all();
    cv_.wait_for(lock, 60s, [this] { return open_; });
  }
  bool arrived() {
    std::lock_guard lock(m_);
    return arrived_;
  }
  // Waits until a thread has arrived (at most 60 s); false when none has.
  bool wait_arrived() {
    std::unique_lock lock(m_);
    return cv_.wait_for(lock, 60s, [this] { return arrived_; });
  }
  void open() {
    std::lock_guard lock(m_);
    open_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool arrived_ = false;
  bool open_ = false;
};

class SlowClients : public DashboardFixture {
 protected:
  // A connection that has sent `start` and then adds one byte every `every` until the server
  // closes it or the test ends.
  struct Trickle {
    std::vector<int> fds;
    std::atomic<bool> stop{false};
    std::atomic<int> rounds{0};  // passes over every connection so far
    std::thread thread;
    void begin(std::chrono::milliseconds every) {
      thread = std::thread([this, every] {
        while (!stop) {
          for (int fd : fds) ::send(fd, "x", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
          ++rounds;
          std::this_thread::sleep_for(every);
        }
      });
    }
    // Waits until every connection has trickled `n` more times.
    void wait_rounds(int n) {
      const int until = rounds + n;
      EXPECT_TRUE(testing::eventually([&] { return rounds >= until; }));
    }
    ~Trickle() {
      stop = true;
      if (thread.joinable()) thread.join();
      for (int fd : fds) ::close(fd);
    }
  };

  int open_with(const std::string& start) {
    const int fd = testing::connect_to(port(), 10);
    if (fd >= 0) ::send(fd, start.data(), start.size(), MSG_NOSIGNAL);
    return fd;
  }

  // What the server sends on `fd` until it closes it; nullopt when nothing has come within the
  // socket's read time-out and the connection is still open.
  static std::optional<std::string> until_closed(int fd) {
    std::string in;
    char buf[4096];
    for (;;) {
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n > 0) {
        in.append(buf, static_cast<std::size_t>(n));
        continue;
      }
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return std::nullopt;
      return in;
    }
  }
};

TEST_F(SlowClients, TwoHundredTricklingHeadsDoNotStopAStateRequest) {
  Trickle slow;
  for (int i = 0; i < 200; ++i) {
    const int fd = open_with("GET /api/state HTTP/1.0\r\nX-Slow: ");
    ASSERT_GE(fd, 0);
    slow.fds.push_back(fd);
  }
  slow.begin(1s);
  slow.wait_rounds(2);  // every slow client has trickled after its first bytes
  const Answer a = get("/api/state");
  EXPECT_EQ(a.status, 200) << "no answer while slow clients trickle";
}

TEST_F(SlowClients, AHeadSlowerThanTheDeadlineIsClosedWithoutAnswer) {
  max_connections = 1;
  request_deadline_ms = 1000;
  Trickle slow;
  slow.fds.push_back(open_with("GET / HTTP/1.0\r\nX-Slow: "));
  slow.begin(100ms);  // never silent for long, but never done
  const auto got = until_closed(slow.fds[0]);
  ASSERT_TRUE(got.has_value()) << "the slow head was still open after the read time-out";
  EXPECT_EQ(*got, "");
  EXPECT_EQ(get("/favicon.ico").status, 204);
}

TEST_F(SlowClients, ASlowBodyHoldsItsThreadOnlyUntilTheDeadlineAndOthersGetA503Meanwhile) {
  max_connections = 1;
  request_deadline_ms = 3000;
  // The slow body's request thread, the first to finish, waits before closing its socket until
  // the test has asked again: the slot must be free by then.
  auto parked = std::make_shared<Gate>();
  before_close = [parked, first = std::make_shared<std::atomic<bool>>(true)] {
    if (first->exchange(false)) parked->arrive_and_wait();
  };
  const auto opened = std::chrono::steady_clock::now();
  Trickle slow;
  slow.fds.push_back(open_with("POST /api/pause HTTP/1.0\r\nHost: 127.0.0.1:" +
                               std::to_string(port()) + "\r\nContent-Length: 40\r\n\r\n{"));
  slow.begin(100ms);
  // While the slow body holds the only request thread, others are refused at once, not queued.
  int status = 0;
  while (status != 503 && !parked->arrived() &&
         std::chrono::steady_clock::now() <
             opened + std::chrono::milliseconds(request_deadline_ms)) {
    status = get("/favicon.ico").status;
    if (status == 0) break;  // no answer at all
  }
  EXPECT_EQ(status, 503);
  ASSERT_TRUE(parked->wait_arrived()) << "the slow body's request thread never finished";
  EXPECT_EQ(get("/favicon.ico").status, 204) << "the slot was still held after the request";
  parked->open();
  const auto got = until_closed(slow.fds[0]);
  ASSERT_TRUE(got.has_value()) << "the slow body was still open after the read time-out";
  EXPECT_EQ(*got, "");
  EXPECT_EQ(journal->_one("SELECT COUNT(*) FROM commands")->at(0).get<std::int64_t>(), 0);
}

// Connections that arrive while "tabla" is held queue up on the listening socket, as after a stop
// of the worker or a burst of connections.
class AcceptBurst : public SlowClients {
 protected:
  AcceptBurst() {
    before_accept = [held = held_, first = std::make_shared<std::atomic<bool>>(true)] {
      if (first->exchange(false)) held->arrive_and_wait();
    };
  }
  // Waits until "tabla" is held with a connection waiting to be accepted.
  void until_held() { ASSERT_TRUE(held_->wait_arrived()) << "the accept loop never ran"; }
  void release() { held_->open(); }
  ~AcceptBurst() override { held_->open(); }

 private:
  std::shared_ptr<Gate> held_ = std::make_shared<Gate>();
};

TEST_F(AcceptBurst, ACompleteRequestIsAnsweredThoughABacklogOfClosedConnectionsFollowsIt) {
  const std::string head =
      "GET /api/state HTTP/1.0\r\nHost: 127.0.0.1:" + std::to_string(port()) + "\r\n\r\n";
  const int complete = open_with(head);
  ASSERT_GE(complete, 0);
  until_held();
  for (int i = 0; i < max_pending_heads; ++i) {
    const int fd = testing::connect_to(port());
    ASSERT_GE(fd, 0);
    ::close(fd);
  }
  release();
  const auto got = until_closed(complete);
  ::close(complete);
  ASSERT_TRUE(got.has_value()) << "no answer and still open";
  EXPECT_EQ(got->substr(0, 12), "HTTP/1.0 200") << "closed without an answer";
}

TEST_F(AcceptBurst, IdleConnectionsAreDroppedBeforeAHeadThatHasStarted) {
  max_pending_heads = 4;
  const int started = open_with("GET /api/state HTTP/1.0\r\nHost: 127.0.0.1");
  ASSERT_GE(started, 0);
  until_held();
  std::vector<int> idle;
  for (int i = 0; i < max_pending_heads; ++i) idle.push_back(testing::connect_to(port(), 5));
  release();
  // One place too few: the longest-waiting idle connection goes.
  EXPECT_TRUE(until_closed(idle[0]).has_value()) << "the first idle connection was kept";
  const std::string rest = ":" + std::to_string(port()) + "\r\n\r\n";
  ::send(started, rest.data(), rest.size(), MSG_NOSIGNAL);
  const auto got = until_closed(started);
  ::close(started);
  for (int fd : idle) ::close(fd);
  ASSERT_TRUE(got.has_value()) << "no answer and still open";
  EXPECT_EQ(got->substr(0, 12), "HTTP/1.0 200") << "the started head was dropped";
}

}  // namespace
}  // namespace brontix
