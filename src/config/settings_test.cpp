// The settings object and its file: start-up, reload, application, the file's exact layout.
#include "config/settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <sstream>

#include "config/testing_log.h"
#include "core/json.h"
#include "testing/temp_dir.h"

namespace brontix {
namespace {

namespace fs = std::filesystem;
using testing::LogCapture;
using testing::TempDir;

// Reads a fixture from the source tree, in binary mode so that line ends reach the byte comparison
// unchanged. A file that cannot be opened gives an empty string, not an error.
std::string read_source(const std::string& rel) {
  std::ifstream in(std::string(BRONTIX_SOURCE_DIR) + "/" + rel, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Writes `text` as the settings file with a modification time that differs from any earlier one.
void hand_edit(const TempDir& dir, const std::string& text) {
  const fs::path file = dir / "data/settings.json";
  std::error_code ec;
  // The old time must be read before the write replaces it. When the file does not exist yet, `ec`
  // is set and the new file keeps its natural time.
  auto old = fs::last_write_time(file, ec);
  dir.write("data/settings.json", text);
  // Two writes can fall within one tick of the file system clock, and the reload would then see no
  // change. Old time plus one second differs even then.
  if (!ec) fs::last_write_time(file, old + std::chrono::seconds(1));
}

// `rfind` with position 0 matches only at the start of the line, and the resulting bool adds 0 or
// 1. Records of other loggers or levels do not count.
int warnings(const LogCapture& log) {
  int n = 0;
  for (const auto& line : log.lines()) n += line.rfind("settings|warning|", 0) == 0;
  return n;
}

TEST(SettingsObject, FirstStartAddsRuntimeAndSwitchedOffTelegramOnly) {
  TempDir dir;
  LiveConfig cfg(py::loads(R"({"risk": {"risk_per_trade_pct": 1.0}})"));
  Settings s(dir / "data/settings.json", cfg);
  EXPECT_EQ(py::dumps(*cfg.read()),
            R"({"risk": {"risk_per_trade_pct": 1.0}, "runtime": {"paused": false}, )"
            R"("telegram": {"enabled": false, "token": "", "chat_id": ""}})");
  // Without a file there is nothing to load, and start-up must not create one.
  EXPECT_FALSE(s.load());
  EXPECT_FALSE(fs::exists(dir / "data/settings.json"));
}

// The telegram section here has no `enabled`, and none is added: defaults are filled in for a
// whole missing section, not for single missing keys.
TEST(SettingsObject, ExistingSectionsStayUntouched) {
  TempDir dir;
  const std::string yaml_like =
      R"({"runtime": {"paused": true}, "telegram": {"token": "t", "chat_id": 5}})";
  LiveConfig cfg(py::loads(yaml_like));
  Settings s(dir / "settings.json", cfg);
  EXPECT_EQ(*cfg.read(), py::loads(yaml_like));
}

TEST(SettingsObject, FileRoundTripIsByteForBytePythonLayout) {
  TempDir dir;
  dir.write("data/settings.json", read_source("testing/data/settings/settings_input.json"));
  LiveConfig cfg(py::loads(R"({"risk": {"max_risk_per_trade_pct": 2.5}})"));
  Settings s(dir / "data/settings.json", cfg);
  // Saving without any change still rewrites the loaded input, so the comparison below tests the
  // layout alone.
  s.save();
  EXPECT_EQ(dir.read("data/settings.json"),
            read_source("testing/data/settings/settings_expected.json"));
  // `set` writes the file itself, so no `save` follows. Both values are given as text, and the
  // expected file fixes the form in which they are stored.
  s.set("paused", "da");
  s.set("risk_per_trade_pct", "3");
  EXPECT_EQ(dir.read("data/settings.json"),
            read_source("testing/data/settings/settings_after_set.json"));
}

TEST(SettingsObject, AppliesStoredValuesExactlyAndKeepsUnknownOnes) {
  TempDir dir;
  // The input mixes a number held as text, a key the tables do not know, a desk member that is not
  // a desk field (`magic`) and a desk absent from the configuration (`gone`).
  dir.write("data/settings.json", R"({
    "risk_per_trade_pct": "2.5", "paused": true, "weekly_report_enabled": false,
    "ai_enabled": false, "old_field": 7, "profile": "mirno",
    "desks": {"trend": {"max_open": 4, "magic": 99, "symbols": ["eurusd"]},
              "gone": {"enabled": true}}})");
  LiveConfig cfg(py::loads(R"({"risk": {"risk_per_trade_pct": 1.0},
    "reports": null, "desks": {"trend": {"magic": 1}}})"));
  Settings s(dir / "data/settings.json", cfg);
  const Value c = *cfg.read();
  EXPECT_EQ(c["risk"]["risk_per_trade_pct"], "2.5");  // no conversion on apply
  EXPECT_EQ(c["runtime"]["paused"], true);
  EXPECT_EQ(c["reports"], py::loads(R"({"weekly_enabled": false})"));  // null section replaced
  EXPECT_EQ(c["grok"], py::loads(R"({"enabled": false})"));            // missing one created
  // `magic` stays 1 although the file says 99, because only desk fields are applied, and `gone`
  // does not become a desk.
  EXPECT_EQ(c["desks"], py::loads(R"({"trend": {"magic": 1, "max_open": 4,
                                       "symbols": ["eurusd"]}})"));
  EXPECT_FALSE(c.contains("old_field"));

  // Any change rewrites the whole file, so everything that was not applied must be carried over or
  // it would be lost here.
  s.set("paused", false);
  const Value file = py::loads(dir.read("data/settings.json"));
  EXPECT_EQ(file["old_field"], 7);
  EXPECT_EQ(file["desks"]["gone"], py::loads(R"({"enabled": true})"));
  EXPECT_EQ(file["desks"]["trend"]["magic"], 99);
  EXPECT_EQ(file["profile"], "mirno");
}

TEST(SettingsObject, ReloadsOnlyWhenTheModificationTimeChanged) {
  TempDir dir;
  LiveConfig cfg;
  Settings s(dir / "data/settings.json", cfg);
  s.set("paused", true);
  EXPECT_FALSE(s.load());  // its own write is not an outside change

  hand_edit(dir, R"({"paused": false, "max_trades_per_day": 9})");
  EXPECT_TRUE(s.load());
  EXPECT_EQ((*cfg.read())["runtime"]["paused"], false);
  EXPECT_EQ((*cfg.read())["risk"]["max_trades_per_day"], 9);
  // The time of the file just read is remembered, so a second call finds nothing new.
  EXPECT_FALSE(s.load());
}

TEST(SettingsObject, InvalidFileWarnsAtEveryTryAndIsReplacedByTheNextChange) {
  TempDir dir;
  dir.write("data/settings.json", R"({"paused": true})");
  LiveConfig cfg;
  Settings s(dir / "data/settings.json", cfg);
  // Capturing starts after construction, so only the loads below are counted.
  LogCapture log;
  // In order: a literal cut short, valid JSON that is not a mapping, a byte order mark before the
  // mapping, and a byte that is not valid UTF-8.
  for (const char* bad : {"{\"paused\": tru", "[1, 2]", "\xEF\xBB\xBF{}", "{\"a\": \"\xff\"}"}) {
    hand_edit(dir, bad);
    EXPECT_FALSE(s.load());
    EXPECT_FALSE(s.load());
  }
  // A failed read is not remembered as done, so the unchanged file warns again: 4 texts times 2
  // calls make 8.
  EXPECT_EQ(warnings(log), 8);
  EXPECT_NE(log.lines().front().find("settings.json nije ispravan: "), std::string::npos);
  EXPECT_EQ((*cfg.read())["runtime"]["paused"], true);

  // The write starts from the settings in memory, not from the broken file, so `paused` from the
  // last good read returns beside the new field. The one-space indent and the missing final
  // newline belong to the layout.
  s.set("onboarded", "da");
  EXPECT_EQ(dir.read("data/settings.json"), "{\n \"paused\": true,\n \"onboarded\": true\n}");
  EXPECT_FALSE(s.load());
}

// The warning names the place and kind of the fault, never the file's text (it holds the token),
// and a file nested too deeply for any reader is refused before anything copies it.
TEST(SettingsObject, InvalidFileWarningNeverQuotesTheFile) {
  TempDir dir;
  LiveConfig cfg;
  Settings s(dir / "data/settings.json", cfg);
  LogCapture log;
  // With 100000 levels, code that recurses once per level could exhaust the stack.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  // The order matters, since the first and last warnings are checked by index below: open string,
  // missing comma, invalid byte, deep nesting.
  const std::string bad[] = {
      R"({"telegram_token": "123456789:AAHsecretToken})",
      R"({"telegram_token": "123456789:AAHsecretToken" "paused": true})",
      "{\"telegram_token\": \"123456789:AAHsecret\xff\"}",
      "{\"telegram_token\": \"123456789:AAHsecret\", \"x\": " + deep + "}",
  };
  for (const auto& text : bad) {
    hand_edit(dir, text);
    EXPECT_FALSE(s.load());
  }
  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), 4u);
  for (const auto& line : lines) EXPECT_EQ(line.find("AAH"), std::string::npos) << line;
  // The brace is char 0, the quoted key fills 1 to 16, the colon is 17 and the space 18, so the
  // string opens at char 19. Columns count from 1, which gives 20.
  EXPECT_EQ(lines[0],
            "settings|warning|settings.json nije ispravan: Unterminated string starting at: "
            "line 1 column 20 (char 19)");
  EXPECT_NE(lines[3].find("nested too deeply"), std::string::npos) << lines[3];
  // No good file was ever read here, so the new file holds this one field only.
  s.set("paused", true);
  EXPECT_EQ(py::loads(dir.read("data/settings.json")), py::loads(R"({"paused": true})"));
}

// A leftover temporary file can hold the token, so constructing the object is enough to remove it;
// no load or save is needed.
TEST(SettingsObject, StaleTemporaryFileIsRemovedAtStart) {
  TempDir dir;
  dir.write("data/settings.json.tmp", R"({"telegram_token": "123456789:AAHsecretToken"})");
  LiveConfig cfg;
  Settings s(dir / "data/settings.json", cfg);
  EXPECT_FALSE(fs::exists(dir / "data/settings.json.tmp"));
}

TEST(SettingsObject, FileIsForTheOwnerOnlyEvenOverAStaleTemporaryFile) {
  TempDir dir;
  dir.write("data/settings.json.tmp", "stale");
  // The stale file is opened to everybody first, so the test would fail if its permissions carried
  // over to the settings file.
  fs::permissions(dir / "data/settings.json.tmp", fs::perms::all);
  LiveConfig cfg;
  Settings s(dir / "data/settings.json", cfg);
  s.set("telegram_token", "1234567890:ABCDEFGHIJKLMNOPQRSTUVWXYZ");
  struct stat st {};
  ASSERT_EQ(::stat((dir / "data/settings.json").c_str(), &st), 0);
  // The mask drops the file type bits of `st_mode`, leaving 0600: read and write for the owner,
  // nothing for others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_FALSE(fs::exists(dir / "data/settings.json.tmp"));
}

}  // namespace
}  // namespace brontix
