// The scalper's profiles, construction, sessions and status rules.
#include <gtest/gtest.h>

#include "core/errors.h"
#include "scalper/scalper_test_support.h"

namespace brontix {
namespace {

using scalpertest::World;
using simtest::utc;
using namespace std::chrono_literals;

TEST(ScalperProfiles, TableAndConstruction) {
  ASSERT_EQ(PROFILES.size(), 3u);
  EXPECT_EQ(PROFILES.at("scalper").icon, "\u26A1");
  EXPECT_EQ(PROFILES.at("aggressive").icon, "\U0001F525");
  EXPECT_EQ(PROFILES.at("aggressive").comment, "brx-agr");
  EXPECT_EQ(PROFILES.at("aggressive").agent, "aggr");

  // The default configuration has only a "scalper" section, so its copy gives the nonstop profile
  // the section that the constructor requires.
  Value c = scalpertest::default_config();
  c["nonstop"] = c["scalper"];
  World w(c, {}, "nonstop");
  EXPECT_EQ(w.desk->agent(), "nonstop");
  EXPECT_EQ(w.desk->desk(), "nonstop");
  EXPECT_EQ(w.desk->label(), "Non-stop");
  EXPECT_EQ(w.desk->comment(), "brx-nonstop");
  EXPECT_TRUE(w.desk->last_bar().empty());
  EXPECT_EQ(w.desk->last_status(), "");
  EXPECT_FALSE(w.desk->stopping());

  // A section outside the profiles, a missing section and a missing risk section fail.
  w.cfg.update([](Value& v) { v["other"] = v["nonstop"]; });
  // "other" now exists in the configuration, so the section check passes and the profile lookup
  // throws. "aggressive" is the reverse: a valid profile whose section is absent.
  EXPECT_THROW(Scalper(w.cfg, *w.mt, w.journal, &w.clock, "other"), KeyError);
  EXPECT_THROW(Scalper(w.cfg, *w.mt, w.journal, &w.clock, "aggressive"), KeyError);
  // An empty "scalper" section is enough to pass the first two checks, which leaves the missing
  // risk section as the cause of the KeyError.
  LiveConfig no_risk(py::loads(R"({"scalper": {}})"));
  EXPECT_THROW(Scalper(no_risk, *w.mt, w.journal, &w.clock), KeyError);
  // The row is looked up by the agent of w.desk, so this shows that a successful construction
  // writes no status either.
  EXPECT_EQ(w.agent_row(), "");
}

// When `symbols` is empty, `mode` holds the expected reason instead of a session name.
struct SessionCase {
  const char* name;
  UtcTime at;
  std::vector<std::string> symbols;
  std::string mode;
};

// GoogleTest finds this overload by argument type and prints the case name in place of the raw
// bytes of the struct.
void PrintTo(const SessionCase& c, std::ostream* os) { *os << c.name; }

// These texts are compared for equality with what symbols_for returns, so a wording change there
// must be repeated here.
constexpr const char* kWeekend = "Vikend – tržišta su zatvorena.";
constexpr const char* kFriday = "Petak uveče – bez novih trejdova pred vikend.";
constexpr const char* kPause =
    "Pauza između sesija (tada je spread najveći). Čekam Tokio ili London.";

class ScalperSessions : public ::testing::TestWithParam<SessionCase> {};

// The night window ends at 6 and the day starts at 7, which leaves hour 6 as a pause that the
// BeforeDay case hits at 06:59. Each case also checks that in_session agrees with the list.
TEST_P(ScalperSessions, SymbolsFor) {
  Value c = scalpertest::default_config();
  c["scalper"]["night"] = py::loads(R"({"enabled": true, "start_utc": 0, "end_utc": 6,
                                       "symbols": ["USDJPY"]})");
  World w(c);
  const auto& p = GetParam();
  const auto [syms, mode] = w.desk->symbols_for(p.at);
  EXPECT_EQ(syms, p.symbols);
  EXPECT_EQ(mode, p.mode);
  EXPECT_EQ(w.desk->in_session(p.at), !p.symbols.empty());
}

// Same symbols in the same order as the default configuration, since vector equality depends on
// order.
const std::vector<std::string> kDay = {"XAUUSD", "EURUSD"};
const std::vector<std::string> kNight = {"USDJPY"};

// 2025-12-15 is a Monday; 2025-12-19 a Friday.
INSTANTIATE_TEST_SUITE_P(
    Table, ScalperSessions,
    ::testing::Values(SessionCase{"SaturdayMorning", utc(2025, 12, 20, 10), {}, kWeekend},
                      SessionCase{"SundayNight", utc(2025, 12, 21, 23), {}, kWeekend},
                      SessionCase{"FridayBeforeStop", utc(2025, 12, 19, 19, 59), kDay, "day"},
                      SessionCase{"FridayAtStop", utc(2025, 12, 19, 20), {}, kFriday},
                      SessionCase{"FridayNight", utc(2025, 12, 19, 23), {}, kFriday},
                      SessionCase{"FridayNightSession", utc(2025, 12, 19, 3), kNight, "night"},
                      SessionCase{"DayStart", utc(2025, 12, 15, 7), kDay, "day"},
                      SessionCase{"DayLastMinute", utc(2025, 12, 15, 19, 59), kDay, "day"},
                      SessionCase{"DayEnd", utc(2025, 12, 15, 20), {}, kPause},
                      SessionCase{"BeforeDay", utc(2025, 12, 15, 6, 59), {}, kPause},
                      SessionCase{"Night", utc(2025, 12, 15, 3), kNight, "night"}),
    [](const auto& info) { return std::string(info.param.name); });

// Monday 03:00 lies inside the 0 to 6 window, so in the first two cases only the `enabled` switch
// keeps the night session out. In the last one the switch is on, but hour 3 is not at or after 22.
TEST(ScalperNight, OffMissingNullOrWrappedNeverApplies) {
  const UtcTime monday3 = utc(2025, 12, 15, 3);
  for (const char* night : {R"({"enabled": false, "start_utc": 0, "end_utc": 6,
                               "symbols": ["USDJPY"]})",
                            R"({"start_utc": 0, "end_utc": 6, "symbols": ["USDJPY"]})", "null",
                            R"({"enabled": true, "start_utc": 22, "end_utc": 6,
                               "symbols": ["USDJPY"]})"}) {
    Value c = scalpertest::default_config();
    c["scalper"]["night"] = py::loads(night);
    World w(c);
    EXPECT_EQ(w.desk->symbols_for(monday3).second, kPause) << night;
  }
  World w;  // no night key at all
  EXPECT_EQ(w.desk->symbols_for(monday3).second, kPause);
}

// Keys are checked when a branch needs them, not at construction, so each erase below changes the
// live configuration under the same desk and only some times of day fail.
TEST(ScalperNight, MissingKeysFailWhereRead) {
  World w;
  w.erase("friday_stop_utc");
  EXPECT_NO_THROW(w.desk->symbols_for(utc(2025, 12, 15, 12)));  // read on Fridays only
  try {
    // Friday noon is well before any stop hour, yet the key is needed to make that comparison, so
    // the call throws before it looks at the day session.
    w.desk->symbols_for(utc(2025, 12, 19, 12));
    FAIL();
  } catch (const KeyError& e) {
    EXPECT_EQ(e.key(), "friday_stop_utc");
  }
  w.erase("symbols");
  EXPECT_NO_THROW(w.desk->symbols_for(utc(2025, 12, 15, 3)));  // outside the day window
  EXPECT_THROW(w.desk->symbols_for(utc(2025, 12, 15, 12)), KeyError);
  // `end_utc` is missing and is read before the night symbols, so the window check itself throws.
  w.set("night", py::loads(R"({"enabled": true, "start_utc": 0})"));
  EXPECT_THROW(w.desk->symbols_for(utc(2025, 12, 15, 3)), KeyError);
}

TEST(ScalperStatus, HoldAndChangeRules) {
  World w;
  // The first idle status is written at once; the same idle text twice writes once.
  w.desk->status("idle", "a");
  EXPECT_EQ(w.agent_row(), "idle||a");
  // Changing the row behind the desk's back makes a skipped write visible: "x" survives if the
  // desk wrote nothing and is replaced if it did.
  w.journal._exec("UPDATE agent_status SET text='x'");
  w.desk->status("idle", "a");
  EXPECT_EQ(w.agent_row(), "idle||x");

  // Two "working" statuses with the same text write twice.
  w.desk->status("working", "w", "XAUUSD");
  w.journal._exec("UPDATE agent_status SET text='x'");
  w.desk->status("working", "w", "XAUUSD");
  EXPECT_EQ(w.agent_row(), "working|XAUUSD|w");

  // A statement holds idle texts for 2 minutes; "working" is written at once.
  w.desk->say("hello", "EURUSD");
  EXPECT_EQ(w.agent_row(), "talking|EURUSD|hello");
  EXPECT_EQ(w.events(), std::vector<std::string>{"say|EURUSD|hello"});
  // 119 s is inside the 2 minute hold, and the extra second below reaches 120 s, where the hold no
  // longer applies.
  w.clock.advance(119s);
  w.desk->status("idle", "b");
  EXPECT_EQ(w.agent_row(), "talking|EURUSD|hello");
  w.clock.advance(1s);
  // The hold is over here, so only the text comparison stops this write: say() stored "hello" as
  // the last text.
  w.desk->status("idle", "hello");  // the statement's own text is not written again
  EXPECT_EQ(w.agent_row(), "talking|EURUSD|hello");
  w.desk->status("idle", "b");
  EXPECT_EQ(w.agent_row(), "idle||b");
  // The clock doesn't move after this statement, so the "working" status that follows shows that
  // the hold affects idle statuses alone. It also replaces "again" as the last text.
  w.desk->say("again", "", "warn");
  w.desk->status("working", "c");
  EXPECT_EQ(w.agent_row(), "working||c");
  EXPECT_EQ(w.desk->last_status(), "c");
}

}  // namespace
}  // namespace brontix
