// The shipped web/i18n.json: every settings text and connection message that can reach the user
// comes out in English.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "config/i18n_table.h"
#include "config/settings.h"
#include "core/errors.h"
#include "core/json.h"
#include "testing/temp_dir.h"

namespace brontix {
namespace {

// Builds a table straight from the translation file in the source tree, so neither the
// process-wide language nor the cached table plays a part. GoogleTest constructs the fixture anew
// for each test, so no test sees state left by another.
class ShippedTranslations : public ::testing::Test {
 protected:
  ShippedTranslations() {
    std::ifstream in(std::string(BRONTIX_SOURCE_DIR) + "/web/i18n.json", std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    i18n::Table::build(py::loads(s.str()), table);
  }
  std::string en(const std::string& text) const { return table.translate(text, "en"); }

  // Runs `fn` and returns the message of the ValueError it throws, ready to be translated and
  // compared. An exception of another type passes through and fails the test.
  template <typename Fn>
  static std::string refusal(Fn&& fn) {
    try {
      fn();
    } catch (const ValueError& e) {
      return e.what();
    }
    // Reached when `fn` was accepted; the marker matches no expected text, so the case fails and
    // shows why.
    return "<no error>";
  }

  i18n::Table table;
};

// Translation hands back the text itself when nothing matches, so an unchanged description means
// that it has no English entry.
TEST_F(ShippedTranslations, EveryDescriptionHasAnEnglishText) {
  for (const auto& [key, spec] : FIELDS) {
    const std::string t = en(spec.desc);
    // These two descriptions may come back unchanged; every other general field must differ.
    if (key != "telegram_token" && key != "telegram_chat_id") {
      EXPECT_NE(t, spec.desc) << key;
    }
  }
  // The desk fields have no exceptions.
  for (const auto& [key, spec] : DESK_FIELDS) EXPECT_NE(en(spec.desc), spec.desc) << key;
}

// Takes the Serbian texts from a real Settings object instead of spelling them out, so rewording a
// message there fails here until the translation file follows.
TEST_F(ShippedTranslations, SettingsAnswersAndRefusals) {
  testing::TempDir dir;
  // The only desk is "trend"; the case that sets a field on "Trend" relies on desk names being
  // case-sensitive.
  LiveConfig cfg(py::loads(R"({"risk": {"risk_per_trade_pct": 1.0, "max_risk_per_trade_pct": 2.0},
                               "desks": {"trend": {"strategy": "s"}}})"));
  Settings s(dir / "settings.json", cfg);
  std::string profile;
  // Joins the lines of the applied profile with "; ", with no separator before the first.
  for (const auto& line : s.apply_profile("umereno"))
    profile += (profile.empty() ? "" : "; ") + line;

  // The elements of a braced list are evaluated from left to right, so each `set` works on the
  // configuration left by the profile and the cases before it; moving a case can change its
  // answer. Numbers are reported as floats: 50 goes in and 50.0 comes out. The profile case keeps
  // only the text before "; Dnevni", which leaves the two risk settings, 2.0 and 2.5.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {refusal([&] { s.set("risk_per_trade_pct", "abc"); }),
       "Risk per trade (% of capital): not a number"},
      {refusal([&] { s.set("risk_per_trade_pct", "0.05"); }),
       "Risk per trade (% of capital): at least 0.1"},
      {refusal([&] { s.set("daily_profit_target_usd", 200000); }),
       "Daily target in $ (0 = off): at most 100000.0"},
      {refusal([&] { s.set("daily_target_action", "stop"); }),
       "When the daily target is reached: notify (message only) or pause (pause until "
       "tomorrow): allowed notify / pause"},
      {refusal([&] { s.set("risk_pct", "", "trend"); }),
       "Team risk per trade (%) – empty = general: not a number"},
      {refusal([&] { s.set("foo_bar", 1); }), "unknown setting foo_bar"},
      {refusal([&] { s.set("enabled", 1, "Trend"); }), "unknown team Trend"},
      {refusal([&] { s.set("symbols", "xauusd, dax", "trend"); }), "unknown instrument: DAX"},
      {refusal([&] { s.set("profit_guard_keep_usd", 500); }),
       "the amount kept cannot be larger than the threshold at which the guard switches on"},
      {"⚠️ " + refusal([&] { s.set("max_risk_per_trade_pct", 0.5); }),
       "⚠️ the largest risk cannot be smaller than the risk per trade"},
      {s.set("paused", "da"),
       "Pause: the bot opens no new positions (it keeps managing open ones) = on"},
      {s.set("paused", "ne"),
       "Pause: the bot opens no new positions (it keeps managing open ones) = off"},
      {s.set("enabled", false, "trend"), "trend: Team on = off"},
      {s.set("ai_enabled", true) + "; " + s.set("ai_review", "on", "trend"),
       "AI team on = on; trend: AI reviews the signals = on"},
      {s.set("mentor_take_usd", 50),
       "Mentor: “take profit” when the trade is net at least this many $ (0 = off) = 50.0"},
      {s.set("daily_target_action", "pause"),
       "When the daily target is reached: notify (message only) or pause (pause until "
       "tomorrow) = pause"},
      {s.set("sessions", py::loads("[[1, 21]]"), "trend"),
       "trend: Entry hours (UTC), e.g. [[1,21]] = [[1.0, 21.0]]"},
      {s.set("risk_pct", 2, "trend"), "trend: Team risk per trade (%) – empty = general = 2.0"},
      {s.set("shadow_symbols", "eurusd", "trend"),
       "trend: “Watch only” instruments – virtual, no orders = ['EURUSD']"},
      {profile.substr(0, profile.find("; Dnevni")),
       "Risk per trade (% of capital) = 2.0; Largest allowed risk per trade (%) = 2.5"},
      {"Podešavanja osvežena.", "Settings reloaded."},
  };
  for (const auto& [sr, want] : cases) EXPECT_EQ(en(sr), want) << sr;

  // Every line of a profile, joined as the command executor and the bot join them.
  for (const std::string sep : {"; ", "\n"}) {
    std::string joined = profile;
    // Searching on from pos + 1 keeps the loop finite when `sep` is "; " itself, because the
    // separator just written is not found again. With "\n", "a; b; c" first becomes "a\nb; c", and
    // the next search starts at 2 and finds the separator at 3.
    for (auto pos = joined.find("; "); pos != std::string::npos; pos = joined.find("; ", pos + 1)) {
      joined.replace(pos, 2, sep);
    }
    const std::string t = en(joined);
    // A line that the table missed would keep its Serbian words inside the joined text, so two
    // such words must be gone. The last check makes sure that a setting's value, here 3, survives
    // next to its translated name.
    EXPECT_EQ(t.find("Najviše"), std::string::npos) << t;
    EXPECT_EQ(t.find("gubitaka"), std::string::npos) << t;
    EXPECT_NE(t.find("After N losses in a row – pause = 3"), std::string::npos) << t;
  }
}

// These messages are written out here, so the test ties the file to exactly these wordings.
// Variable parts must pass through untouched: symbol names such as XAUUSD.m stay as they are, and
// so does the terminal's own error text, even where it contains Serbian words.
TEST_F(ShippedTranslations, ConnectionAndSymbolMessages) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Ne mogu da se povežem na MT5 terminal: (-10003, 'IPC initialize failed, Terminal: "
       "nije pronađen'). Otvori MetaTrader 5 i uloguj se na nalog.",
       "Cannot connect to the MT5 terminal: (-10003, 'IPC initialize failed, Terminal: nije "
       "pronađen'). Open MetaTrader 5 and log in to the account."},
      {"⚠️ MT5 je otvoren, ali nijedan nalog nije ulogovan.",
       "⚠️ MT5 is open, but no account is logged in."},
      {"STOP: u MT5 nije uključeno dugme 'Algo Trading' (mora biti zeleno).",
       "STOP: the 'Algo Trading' button is not switched on in MT5 (it must be green)."},
      {"⚠️ STOP: nijedan simbol iz config.yaml ne postoji kod ovog brokera.",
       "⚠️ STOP: none of the symbols in config.yaml exists at this broker."},
      {"Simbol GOLD ne postoji kod ovog brokera – preskačem ga.",
       "Symbol GOLD does not exist at this broker – skipping it."},
      {"Simbol XAUUSD kod brokera se zove XAUUSD.m",
       "Symbol XAUUSD is called XAUUSD.m at the broker"},
      {"Veza sa MT5 izgubljena – ponovno povezivanje...",
       "Connection to MT5 lost – reconnecting..."},
  };
  for (const auto& [sr, want] : cases) EXPECT_EQ(en(sr), want) << sr;
}

}  // namespace
}  // namespace brontix
