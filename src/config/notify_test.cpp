// Telegram notices: credentials precedence and sending against a fake Bot API on loopback.
#include "config/notify.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>

#include "config/i18n.h"
#include "config/settings.h"
#include "config/testing_log.h"
#include "core/json.h"
#include "testing/fake_http.h"
#include "testing/temp_dir.h"

namespace brontix {
namespace {

using testing::FakeHttpServer;
using testing::LogCapture;
using testing::TempRoot;

const std::string kToken = "123456789:AAFakeTokenForTestsOnly_abcdefghij";

// Gives each test a complete pair of credentials in the environment, the token with blanks around
// it, and puts the process-wide state back afterwards: configuration pointer, variables, language
// and translations.
class Notices : public ::testing::Test {
 protected:
  Notices() {
    setenv("TELEGRAM_BOT_TOKEN", " envtok ", 1);
    setenv("TELEGRAM_CHAT_ID", "envchat", 1);
  }
  ~Notices() override {
    // Static because the notify code keeps the pointer after the fixture is gone; leaving it on
    // the member cfg would make it dangle between tests.
    static LiveConfig none;
    notify::configure(none);
    unsetenv("TELEGRAM_BOT_TOKEN");
    unsetenv("TELEGRAM_CHAT_ID");
    set_lang("sr");
    reset_translations();
  }

  // Configures the notices with `json` as the whole configuration.
  void configure(const std::string& json) {
    // Replaces the content inside the same object, so a test can call this repeatedly, as the
    // credentials table does.
    cfg.replace(py::loads(json));
    notify::configure(cfg);
  }

  // The chat id is written as a number here, while the request is expected to carry it as text.
  std::string telegram_json(const std::string& api_base) const {
    return R"({"telegram": {"token": ")" + kToken + R"(", "chat_id": -100123, "api_base": ")" +
           api_base + R"("}})";
  }

  static int warnings(const LogCapture& log) {
    int n = 0;
    // Searching backwards from position 0 can match only at the start of the line, so this counts
    // lines that open with the prefix.
    for (const auto& line : log.lines()) n += line.rfind("notify|warning|", 0) == 0;
    return n;
  }

  LiveConfig cfg;
};

TEST_F(Notices, CredentialsPrecedence) {
  using Pair = std::pair<std::string, std::string>;
  const Pair env = {"envtok", "envchat"};
  const Pair none = {"", ""};
  // The rows follow the order of the decisions: no usable pair in the section gives the
  // environment, a complete pair wins, and a boolean false gives nothing even with both values
  // present. Null and 0 also switch the pair off but still reach the environment. The last row's
  // blank token counts as present, so it trims to an empty text with no fallback.
  const std::vector<std::pair<std::string, Pair>> cases = {
      {"{}", env},
      {R"({"risk": {}})", env},
      {R"({"telegram": {}})", env},
      {R"({"telegram": null})", env},
      {R"({"telegram": true})", env},
      {R"({"telegram": {"enabled": true}})", env},
      {R"({"telegram": {"token": "t"}})", env},
      {R"({"telegram": {"token": "t", "chat_id": "c"}})", {"t", "c"}},
      {R"({"telegram": {"enabled": 1, "token": " t ", "chat_id": -100123}})", {"t", "-100123"}},
      {R"({"telegram": {"enabled": false, "token": "t", "chat_id": "c"}})", none},
      {R"({"telegram": {"enabled": false}})", none},
      {R"({"telegram": {"enabled": null, "token": "t", "chat_id": "c"}})", env},
      {R"({"telegram": {"enabled": 0, "token": "t", "chat_id": "c"}})", env},
      {R"({"telegram": {"token": "   ", "chat_id": "c"}})", {"", "c"}},
  };
  for (const auto& [json, want] : cases) {
    configure(json);
    EXPECT_EQ(notify::creds(), want) << json;
  }
}

TEST_F(Notices, SettingsSwitchTheNoticesOnWithoutRestart) {
  TempRoot root;
  // Starts without a telegram section. The Settings constructor adds one whose enabled is false,
  // and that hides the environment's pair as well, hence the empty result below.
  LiveConfig live(py::loads(R"({"risk": {}})"));
  Settings s(root / "data/settings.json", live);
  notify::configure(live);
  EXPECT_EQ(notify::creds(), (std::pair<std::string, std::string>{"", ""}));
  // The notices were configured once with this live object, so these writes show up in the next
  // credentials call without configuring again.
  s.set("telegram_token", "tok");
  s.set("telegram_chat_id", 42);
  s.set("telegram_enabled", "da");
  EXPECT_EQ(notify::creds(), (std::pair<std::string, std::string>{"tok", "42"}));
}

TEST_F(Notices, SendsTranslatedPlainTextMessage) {
  TempRoot root;
  root.write("web/i18n.json", R"({"en": {"exact": {"Pozicija otvorena": "Position opened"}}})");
  reset_translations();
  set_lang("en");
  FakeHttpServer srv;
  srv.reply("POST", "/bot" + kToken + "/sendMessage", 200, R"({"ok": true})");
  // The extra slash has to be stripped; otherwise the request path would start with two and miss
  // the registered route.
  configure(telegram_json(srv.base_url() + "/"));
  LogCapture log;
  notify::send("Pozicija otvorena");
  notify::send("Nepoznat tekst – ostaje");
  auto reqs = srv.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].path, "/bot" + kToken + "/sendMessage");
  EXPECT_EQ(reqs[0].headers.find("Content-Type")->second, "application/json");
  EXPECT_EQ(py::loads(reqs[0].body),
            py::loads(R"({"chat_id": "-100123", "text": "Position opened"})"));
  // A text the table does not know goes out unchanged.
  EXPECT_EQ(py::loads(reqs[1].body)["text"], "Nepoznat tekst – ostaje");
  EXPECT_EQ(warnings(log), 0);
}

// A posted notice returns at once, even while the Bot API holds every answer back; the notices
// go out one after the other in the order posted.
TEST_F(Notices, PostedNoticesGoOutInOrderWithoutWaitingForTheChat) {
  // Declared before the server, so they are destroyed after it; its handler uses all three by
  // reference.
  std::mutex m;
  std::condition_variable cv;
  bool released = false;
  FakeHttpServer srv;
  srv.on("POST", "/bot" + kToken + "/sendMessage",
         [&](const httplib::Request&, httplib::Response& res) {
           std::unique_lock l(m);
           cv.wait(l, [&] { return released; });
           res.set_content(R"({"ok": true})", "application/json");
         });
  configure(telegram_json(srv.base_url()));
  for (int i = 0; i < 5; ++i) notify::post("obaveštenje " + std::to_string(i));
  {
    std::lock_guard l(m);
    released = true;  // reached only because no post waited for an answer
  }
  cv.notify_all();
  // Waiting here is needed before the requests are counted, and it keeps the worker from sending
  // after the fixture has swapped the configuration.
  ASSERT_TRUE(notify::drain(std::chrono::seconds(60)));
  const auto reqs = srv.requests();
  ASSERT_EQ(reqs.size(), 5u);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(py::loads(reqs[i].body)["text"], "obaveštenje " + std::to_string(i));
  }
}

// Texts over the Bot API's 4096 UTF-16 units are cut to fit, with a final "…".
TEST(FitMessage, CutsAtTheLimitInUtf16Units) {
  const std::string fits(4096, 'a');
  EXPECT_EQ(notify::fit_message(fits), fits);
  // 4097 units are one too many: 4095 letters stay and the "…" fills the last unit.
  EXPECT_EQ(notify::fit_message(fits + "b"), std::string(4095, 'a') + "…");
  // "😀" is two units: 2048 of them fit, one more does not, and no character is split.
  std::string faces;
  for (int i = 0; i < 2048; ++i) faces += "😀";
  EXPECT_EQ(notify::fit_message(faces), faces);
  // The text holds 4097 units. After 2047 faces 4094 are used, and another would reach 4096,
  // leaving no room for the "…". Each face takes four bytes, hence the factor.
  EXPECT_EQ(notify::fit_message(faces + "a"), faces.substr(0, 2047 * 4) + "…");
  // A line break in the second half of the limit ends the kept text.
  const std::string lines = std::string(3000, 'a') + "\n" + std::string(3000, 'b');
  // The break is unit 3001, past the middle at 2048, so the cut falls right after it and the
  // letters b that would still fit are dropped.
  EXPECT_EQ(notify::fit_message(lines), std::string(3000, 'a') + "\n…");
  const std::string early = std::string(100, 'a') + "\n" + std::string(5000, 'b');
  // Here the break is unit 101, too early to count, so the text is cut at the limit instead.
  EXPECT_EQ(notify::fit_message(early), early.substr(0, 4095) + "…");
}

TEST_F(Notices, NothingIsSentWithoutCredentials) {
  FakeHttpServer srv;
  // Leaves only the chat id in the environment, so the second send below finds half a pair and
  // must stay silent.
  unsetenv("TELEGRAM_BOT_TOKEN");
  LogCapture log;
  configure(R"({"telegram": {"enabled": false, "token": "t", "chat_id": "c", "api_base": ")" +
            srv.base_url() + R"("}})");
  notify::send("x");
  configure(R"({"telegram": {"api_base": ")" + srv.base_url() + R"("}})");  // env chat only
  notify::send("x");
  EXPECT_EQ(srv.request_count(), 0u);
  // Missing credentials are a normal state and leave no warning behind.
  EXPECT_TRUE(log.lines().empty());
}

TEST_F(Notices, UnreachableServiceLogsOneWarningWithoutTheToken) {
  // Nothing listens on this port, so the request fails before any answer exists and the error
  // comes through the exception path.
  configure(telegram_json("http://127.0.0.1:" + std::to_string(testing::closed_port())));
  LogCapture log;
  EXPECT_NO_THROW(notify::send("Pozicija otvorena"));
  auto lines = log.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("notify|warning|Telegram poruka nije poslata: ", 0), 0u) << lines[0];
  EXPECT_EQ(lines[0].find(kToken), std::string::npos);
  // Looks for a piece of the token too, so a message that cuts or splits it would still be caught.
  EXPECT_EQ(lines[0].find("AAFakeToken"), std::string::npos);
}

TEST_F(Notices, RefusedMessageLogsOneWarningWithoutTheToken) {
  FakeHttpServer srv;
  // The answer's description repeats the token, so the warning would carry it unless it is masked.
  srv.reply("POST", "/bot" + kToken + "/sendMessage", 400,
            R"({"ok": false, "error_code": 400, "description": "Bad Request: chat not found )" +
                kToken + R"("})");
  configure(telegram_json(srv.base_url()));
  LogCapture log;
  notify::send("x");
  auto lines = log.lines();
  ASSERT_EQ(lines.size(), 1u);
  // The expected opening stops just before the place where the token stood, leaving the form of
  // the mask open.
  EXPECT_EQ(lines[0].rfind("notify|warning|Telegram poruka nije poslata: HTTP 400 Bad Request: "
                           "chat not found ",
                           0),
            0u)
      << lines[0];
  EXPECT_EQ(lines[0].find(kToken), std::string::npos);
}

}  // namespace
}  // namespace brontix
