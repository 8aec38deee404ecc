// The server under slow and idle clients: one deadline for the whole request from accept, heads
// read without holding a request thread, and a quick 503 when every request thread is busy.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "dashboard/test_support.h"

namespace brontix {
namespace {

using namespace std::chrono_literals;
using testing::Answer;
using testing::DashboardFixture;

class SlowClients : public DashboardFixture {
 protected:
  // A connection that has sent `start` and then adds one byte every `every` until the server
  // closes it or the test ends.
  struct Trickle {
    std::vector<int> fds;
    std::atomic<bool> stop{false};
    std::thread thread;
    void begin(std::chrono::milliseconds every) {
      thread = std::thread([this, every] {
        while (!stop) {
          for (int fd : fds) ::send(fd, "x", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
          std::this_thread::sleep_for(every);
        }
      });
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
  std::this_thread::sleep_for(1500ms);  // every slow client has trickled at least once
  const Answer a = testing::raw_request(
      port(), "GET /api/state HTTP/1.0\r\nHost: 127.0.0.1:" + std::to_string(port()) + "\r\n\r\n",
      5);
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
  request_deadline_ms = 1500;
  Trickle slow;
  slow.fds.push_back(open_with("POST /api/pause HTTP/1.0\r\nHost: 127.0.0.1:" +
                               std::to_string(port()) + "\r\nContent-Length: 40\r\n\r\n{"));
  slow.begin(100ms);
  // While the slow body holds the only request thread, others are refused at once, not queued.
  int status = 0;
  for (int i = 0; i < 20 && status != 503; ++i) {
    status =
        testing::raw_request(
            port(),
            "GET /favicon.ico HTTP/1.0\r\nHost: 127.0.0.1:" + std::to_string(port()) + "\r\n\r\n",
            5)
            .status;
    if (status == 0) break;  // no answer at all
    if (status != 503) std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(status, 503);
  const auto got = until_closed(slow.fds[0]);
  ASSERT_TRUE(got.has_value()) << "the slow body was still open after the read time-out";
  EXPECT_EQ(*got, "");
  EXPECT_EQ(get("/favicon.ico").status, 204);
  EXPECT_EQ(journal->_one("SELECT COUNT(*) FROM commands")->at(0).get<std::int64_t>(), 0);
}

}  // namespace
}  // namespace brontix
