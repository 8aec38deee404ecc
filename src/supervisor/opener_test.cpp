/*
 * Checks `open_dashboard_when_ready` against a local fake HTTP server or a closed port, with the
 * browser and the pause replaced by callbacks. The fixture writes the port into config.yaml before
 * it builds the Supervisor, because the constructor reads it there.
 */
#include "supervisor/opener.h"

#include <gtest/gtest.h>

#include "supervisor/supervisor.h"
#include "testing/fake_http.h"
#include "testing/temp_dir.h"

namespace brontix {
namespace {

struct OpenerFixture : ::testing::Test {
  Supervisor& supervisor(int port) {
    dir.write("config.yaml", "dashboard:\n  port: " + std::to_string(port) + "\n");
    SupervisorOptions o;
    o.folder = dir.path();
    sup = std::make_unique<Supervisor>(o);
    return *sup;
  }
  bool open(const std::string& url) {
    opened.push_back(url);
    return true;
  }
  testing::TempDir dir;
  std::unique_ptr<Supervisor> sup;
  std::vector<std::string> opened;
  int pauses = 0;
};

TEST_F(OpenerFixture, OpensLocalhostAtTheFirstAnswer) {
  testing::FakeHttpServer dash;
  dash.reply("GET", "/", 200, "<html>", "text/html");
  Supervisor& s = supervisor(dash.port());
  open_dashboard_when_ready(
      s, [&](const std::string& u) { return open(u); }, [&] { ++pauses; });
  EXPECT_EQ(opened, std::vector<std::string>{"http://localhost:" + std::to_string(dash.port())});
  // The first probe succeeds, and a pause follows only a failed one.
  EXPECT_EQ(pauses, 0);
}

TEST_F(OpenerFixture, GivesUpAfter90TriesOnARefusingPort) {
  Supervisor& s = supervisor(testing::closed_port());
  int probes = 0;
  open_dashboard_when_ready(
      s, [&](const std::string& u) { return open(u); }, [&] { ++probes; });
  // The pause runs after the last failed try too, so 90 tries give 90 pauses, not 89.
  EXPECT_EQ(probes, 90);
  EXPECT_TRUE(opened.empty());
}

TEST_F(OpenerFixture, AnErrorStatusIsNotReadyAndStopEndsTheTries) {
  testing::FakeHttpServer dash;
  dash.reply("GET", "/", 503, "busy", "text/plain");
  Supervisor& s = supervisor(dash.port());
  open_dashboard_when_ready(
      s, [&](const std::string& u) { return open(u); },
      [&] {
        // Setting `stop` in the third pause prevents a fourth request, so pauses and requests both
        // end at three.
        if (++pauses == 3) s.stop = true;
      });
  EXPECT_EQ(pauses, 3);
  EXPECT_EQ(dash.request_count(), 3u);
  EXPECT_TRUE(opened.empty());
}

}  // namespace
}  // namespace brontix
