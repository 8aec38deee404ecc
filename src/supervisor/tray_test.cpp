// The tray's language, menu model and actions against a fake dashboard, and the icon's image.
#include <gtest/gtest.h>

#include "core/json.h"
#include "supervisor/supervisor.h"
#include "supervisor/test_support.h"
#include "supervisor/tray_icon.h"
#include "supervisor/tray_menu.h"
#include "testing/fake_http.h"

namespace brontix {
namespace {

struct LangCase {
  const char* name;
  const char* config;  // nullptr: no file
  const char* lang;
};
void PrintTo(const LangCase& c, std::ostream* os) { *os << c.name; }

class TrayLang : public ::testing::TestWithParam<LangCase> {};

TEST_P(TrayLang, IsReadFromConfig) {
  testing::TempDir dir;
  if (GetParam().config) dir.write("config.yaml", GetParam().config);
  EXPECT_EQ(tray_lang(dir.path()), GetParam().lang);
}

INSTANTIATE_TEST_SUITE_P(
    Tray, TrayLang,
    ::testing::Values(LangCase{"upper_en", "lang: EN\n", "en"},
                      LangCase{"english", "lang: English\n", "en"},
                      LangCase{"one_letter", "lang: e\n", "e"}, LangCase{"sr", "lang: sr\n", "sr"},
                      LangCase{"empty", "lang: ''\n", "sr"}, LangCase{"missing", "a: 1\n", "sr"},
                      LangCase{"no_file", nullptr, "sr"}, LangCase{"list", "- lang\n", "sr"},
                      LangCase{"bad_yaml", "lang: [x\n", "sr"}),
    [](const auto& info) { return std::string(info.param.name); });

// A supervisor whose dashboard is a fake on 127.0.0.1.
class TrayMenuTest : public ::testing::Test {
 protected:
  TrayMenuTest() {
    dir.write("config.yaml", "dashboard:\n  port: " + std::to_string(dash.port()) + "\n");
    SupervisorOptions o;
    o.folder = dir.path();
    o.sleep = [](int) {};
    sup = std::make_unique<Supervisor>(o);
  }
  TrayMenu menu(const std::string& lang) {
    return TrayMenu(*sup, lang, [this](const std::string& url) {
      opened.push_back(url);
      return true;
    });
  }
  static std::vector<std::string> texts(const std::vector<TrayItem>& items) {
    std::vector<std::string> out;
    for (const auto& i : items) out.push_back(i.text);
    return out;
  }

  testing::TempDir dir;
  testing::FakeHttpServer dash;
  std::unique_ptr<Supervisor> sup;
  std::vector<std::string> opened;
};

TEST_F(TrayMenuTest, FiveItemsInBothLanguagesWithTheFirstAsDefault) {
  dash.reply("GET", "/api/state", 200, R"({"paused": false})");
  const auto sr = menu("sr").items();
  EXPECT_EQ(texts(sr),
            (std::vector<std::string>{"Otvori tablu", "Pauza", "HITNO: zatvori sve + pauza",
                                      "Restartuj bota", "Izlaz"}));
  EXPECT_EQ(texts(menu("en").items()),
            (std::vector<std::string>{"Open dashboard", "Pause", "EMERGENCY: close all + pause",
                                      "Restart the bot", "Quit"}));
  EXPECT_EQ(texts(menu("e").items())[0], "Otvori tablu");
  ASSERT_EQ(sr.size(), 5u);
  EXPECT_TRUE(sr[0].is_default);
  for (std::size_t i = 1; i < sr.size(); ++i) EXPECT_FALSE(sr[i].is_default);
}

TEST_F(TrayMenuTest, PauseTextAndToggleFollowTheWorkersState) {
  dash.reply("GET", "/api/state", 200, R"({"paused": true, "mode": "x"})");
  EXPECT_EQ(menu("sr").pause_text(), "Nastavi");
  EXPECT_EQ(menu("en").pause_text(), "Resume");
  menu("sr").run(TrayAction::pause, nullptr);
  dash.reply("GET", "/api/state", 200, R"({"mode": "x"})");
  EXPECT_EQ(menu("en").pause_text(), "Pause");
  menu("sr").run(TrayAction::pause, nullptr);

  std::vector<std::string> posted;
  for (const auto& r : dash.requests())
    if (r.method == "POST") {
      EXPECT_EQ(r.path, "/api/pause");
      EXPECT_EQ(r.headers.find("Content-Type")->second, "application/json");
      posted.push_back(r.body);
    }
  EXPECT_EQ(posted, (std::vector<std::string>{R"({"paused": false})", R"({"paused": true})"}));
}

TEST_F(TrayMenuTest, AnUnreachableDashboardReadsPauseAndPostsTrue) {
  SupervisorOptions o;
  o.folder = dir.path();
  dir.write("config.yaml", "dashboard:\n  port: " + std::to_string(testing::closed_port()) + "\n");
  Supervisor down(o);
  EXPECT_EQ(down.state(), Value::object());
  EXPECT_EQ(TrayMenu(down, "sr").pause_text(), "Pauza");
  down.post("/api/pause", Value{{"paused", true}});  // no effect, no error
}

TEST_F(TrayMenuTest, PanicPostsAnEmptyObjectAndOpenUsesLocalhost) {
  menu("sr").run(TrayAction::panic, nullptr);
  menu("sr").run(TrayAction::open_dash, nullptr);
  auto reqs = dash.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].path, "/api/panic");
  EXPECT_EQ(reqs[0].body, "{}");
  EXPECT_EQ(opened, std::vector<std::string>{"http://localhost:" + std::to_string(dash.port())});
}

TEST_F(TrayMenuTest, AStateThatIsNotAMappingCountsAsEmpty) {
  dash.reply("GET", "/api/state", 200, "[1, 2]");
  EXPECT_EQ(sup->state(), Value::object());
  dash.reply("GET", "/api/state", 500, R"({"paused": true})");
  EXPECT_EQ(sup->state(), Value::object());
  dash.reply("GET", "/api/state", 200, "not json");
  EXPECT_EQ(menu("sr").pause_text(), "Pauza");
}

TEST_F(TrayMenuTest, QuitSetsStopStopsTheIconAndQuits) {
  supervisor_testing::FakeIcon icon;
  menu("sr").run(TrayAction::quit_, &icon);
  EXPECT_TRUE(sup->stop);
  EXPECT_EQ(icon.stops, 1);
}

TEST(TrayIcon, IsA64SquareOfTheTwoColours) {
  const IconImage img = draw_icon();
  ASSERT_EQ(img.width, 64);
  ASSERT_EQ(img.height, 64);
  ASSERT_EQ(img.rgb.size(), 64u * 64u * 3u);
  constexpr std::uint32_t dark = 0x0b0e16, amber = 0xffc94d;
  struct Sample {
    int x, y;
    std::uint32_t colour;
  };
  for (const Sample& s :
       {Sample{0, 0, dark}, Sample{63, 63, dark}, Sample{10, 10, dark}, Sample{54, 54, dark},
        Sample{7, 32, dark}, Sample{57, 32, dark}, Sample{32, 7, dark}, Sample{32, 57, dark},
        Sample{8, 32, amber}, Sample{56, 32, amber}, Sample{32, 8, amber}, Sample{32, 56, amber},
        Sample{20, 25, amber}, Sample{32, 50, amber}, Sample{45, 40, amber}, Sample{25, 36, dark},
        Sample{38, 30, dark}, Sample{29, 32, dark}})
    EXPECT_EQ(img.at(s.x, s.y), s.colour) << s.x << "," << s.y;
  int other = 0;
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x)
      if (img.at(x, y) != dark && img.at(x, y) != amber) ++other;
  EXPECT_EQ(other, 0);
}

}  // namespace
}  // namespace brontix
