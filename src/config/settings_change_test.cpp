// Conversion of raw values, single changes with their refusals and cross-field rules, profiles.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <thread>

#include "config/config_writes.h"
#include "config/settings.h"
#include "core/errors.h"
#include "core/json.h"
#include "testing/temp_dir.h"

namespace brontix {
namespace {

using testing::TempDir;

// The message of the ValueError that `fn` throws, or "<no error>".
template <typename Fn>
std::string refusal(Fn&& fn) {
  // Another kind of exception, such as TypeError, is not caught and fails the test, so a general
  // error cannot pass for a refusal.
  try {
    fn();
  } catch (const ValueError& e) {
    return e.what();
  }
  return "<no error>";
}

// Same type and value (2 and 2.0 are different results).
void expect_same(const Value& got, const Value& want, const std::string& label) {
  EXPECT_EQ(got.type_name(), std::string(want.type_name())) << label;
  EXPECT_EQ(got, want) << label;
}

// One row of the conversion table. A null `lo` or `hi` means no bound; `want` is ignored when
// `error` is set.
struct CoerceCase {
  Value val;
  FieldType type;
  Value lo, hi;
  Value want;         // the converted value when `error` is empty
  std::string error;  // the refusal text
};

TEST(SettingsCoerce, ConvertsAndRefusesLikeTheUserExpects) {
  const std::string risk = "Rizik po trejdu (% kapitala)";
  const std::string most = "Najviše otvorenih pozicija";
  // Serves as the null input, the absent bound and the unused result of a refused row.
  const Value none = nullptr;
  const FieldType B = FieldType::Bool, I = FieldType::Int, F = FieldType::Float,
                  L = FieldType::List, S = FieldType::Str;
  // Rows worth tracing: "1_0e-1" follows Python's number syntax and is 10e-1, that is 1.0, while
  // "0x10" is no number there. "inf" as a Float converts and stops at the upper bound, but as an
  // Int it is refused before the bounds. "0.5" as an Int becomes 0 and then falls below 1; "10.5"
  // becomes 10 and just fits.
  const std::vector<CoerceCase> cases = {
      // Booleans: the on-words (English and Serbian) switch on, every other text is off.
      {"Da", B, none, none, true, ""},
      {"ON", B, none, none, true, ""},
      {" yes ", B, none, none, true, ""},
      {"1", B, none, none, true, ""},
      {"uključi", B, none, none, true, ""},
      {"UKLJUČENO", B, none, none, true, ""},
      {"ukljuci", B, none, none, true, ""},
      {"ukljuceno", B, none, none, true, ""},
      {"ne", B, none, none, false, ""},
      {"off", B, none, none, false, ""},
      {"", B, none, none, false, ""},
      {"možda", B, none, none, false, ""},
      {2, B, none, none, true, ""},
      {0.0, B, none, none, false, ""},
      {Value::array(), B, none, none, false, ""},
      {Value::array({"x"}), B, none, none, true, ""},
      {none, B, none, none, false, ""},
      // Floats.
      {" 2.5 ", F, 0.1, 5.0, 2.5, ""},
      {3, F, 0.1, 5.0, 3.0, ""},
      {true, F, 0.1, 5.0, 1.0, ""},
      {"1_0e-1", F, 0.1, 5.0, 1.0, ""},
      {"2,5", F, 0.1, 5.0, none, risk + ": nije broj"},
      {"abc", F, 0.1, 5.0, none, risk + ": nije broj"},
      {"", F, 0.1, 5.0, none, risk + ": nije broj"},
      {none, F, 0.1, 5.0, none, risk + ": nije broj"},
      {Value::array({1}), F, 0.1, 5.0, none, risk + ": nije broj"},
      {"0x10", F, 0.1, 5.0, none, risk + ": nije broj"},
      {"nan", F, 0.1, 5.0, none, risk + ": nije broj"},
      {"0.05", F, 0.1, 5.0, none, risk + ": najmanje 0.1"},
      {"7", F, 0.1, 5.0, none, risk + ": najviše 5.0"},
      {"inf", F, 0.1, 5.0, none, risk + ": najviše 5.0"},
      {"-Infinity", F, 0.1, 5.0, none, risk + ": najmanje 0.1"},
      {"1e-05", F, 0.0, 100000.0, 1e-05, ""},
      {"100000.5", F, 0.0, 100000.0, none, "x: najviše 100000.0"},
      // Integers: truncated toward zero, then the bounds; NaN, the infinities and numbers no
      // integer holds are not numbers.
      {"2.9", I, 1, 10, 2, ""},
      {" 10 ", I, 1, 10, 10, ""},
      {"0.5", I, 1, 10, none, most + ": najmanje 1"},
      {"10.5", I, 1, 10, 10, ""},
      {"11", I, 1, 10, none, most + ": najviše 10"},
      {"1e300", I, 1, 10, none, most + ": nije broj"},
      {"-inf", I, 1, 10, none, most + ": nije broj"},
      {"nan", I, 1, 10, none, most + ": nije broj"},
      {"1e300", I, none, none, none, most + ": nije broj"},
      {-0.5, I, none, none, 0, ""},
      // Lists and texts.
      {"XAUUSD; eurusd,,", L, none, none, Value::array({"XAUUSD", "eurusd"}), ""},
      {" ; ,", L, none, none, Value::array(), ""},
      {Value::array({"a", 1}), L, none, none, Value::array({"a", 1}), ""},
      {12345, S, none, none, "12345", ""},
      {"  pause \n", S, none, none, "pause", ""},
      {true, S, none, none, "True", ""},
  };
  for (const auto& c : cases) {
    const std::string label = py::dumps(c.val) + " as " + std::string(type_name(c.type));
    // The name matters in refusals alone, so it is derived from the expected text: "x" for the row
    // that starts with it, otherwise the integer or the risk description.
    std::string name = c.error.rfind("x:", 0) == 0 ? "x" : (c.type == I ? most : risk);
    if (c.error.empty()) {
      expect_same(Settings::_coerce(c.val, c.type, c.lo, c.hi, name), c.want, label);
    } else {
      EXPECT_EQ(refusal([&] { Settings::_coerce(c.val, c.type, c.lo, c.hi, name); }), c.error)
          << label;
    }
  }
}

TEST(SettingsCoerce, ListOfAnotherKindIsAGeneralError) {
  // The value is neither text nor a list, which _coerce() reports as a TypeError. A mapping is
  // turned away as well; its keys are not taken for items.
  EXPECT_THROW(Settings::_coerce(5, FieldType::List, nullptr, nullptr, "x"), TypeError);
  EXPECT_THROW(Settings::_coerce(Value::object(), FieldType::List, nullptr, nullptr, "x"),
               TypeError);
}

// Every test gets a fresh fixture with its own folder and live configuration. Settings is created
// at the first settings() call, so a test can first alter `cfg` and see how changes behave on that
// state.
class SettingsChange : public ::testing::Test {
 protected:
  SettingsChange() : cfg(base_config()) {}

  // The values leave room on both sides of each rule: risk 2.0 under a maximum of 2.5, and 20 kept
  // under a threshold of 100 under an exit of 150. One desk has a name and the other has none,
  // which covers both forms of the reply.
  static Value base_config() {
    return py::loads(R"({
      "risk": {"risk_per_trade_pct": 2.0, "max_risk_per_trade_pct": 2.5,
               "profit_guard_on_usd": 100.0, "profit_guard_keep_usd": 20.0,
               "profit_guard_exit_usd": 150.0},
      "grok": {"enabled": true},
      "desks": {"trend": {"strategy": "trend_h1", "symbols": ["XAUUSD"]},
                "gold": {"name": "Zlato", "strategy": "x", "max_open": 1}}
    })");
  }

  Settings& settings() {
    if (!obj) obj = std::make_unique<Settings>(dir / "data/settings.json", cfg);
    return *obj;
  }
  // Returns a copy, so a state taken before a change can be compared with the one after it.
  Value live() const { return *cfg.read(); }
  // Creates Settings when the test has not done so yet.
  Value stored() { return settings().data(); }

  TempDir dir;
  LiveConfig cfg;
  // Declared last and therefore destroyed first, before the configuration it was given and the
  // folder it saves to.
  std::unique_ptr<Settings> obj;
};

// A switch is confirmed as "uključeno" / "isključeno", every other value by its Python text.
TEST_F(SettingsChange, ConfirmsWithDescriptionAndValueText) {
  auto& s = settings();
  EXPECT_EQ(s.set("risk_per_trade_pct", "2"), "Rizik po trejdu (% kapitala) = 2.0");
  EXPECT_EQ(s.set("paused", "ne"),
            "Pauza: bot ne otvara nove pozicije (postojeće vodi) = isključeno");
  EXPECT_EQ(s.set("paused", true),
            "Pauza: bot ne otvara nove pozicije (postojeće vodi) = uključeno");
  // The reply shows the converted value, not the typed one: "2.9" was cut to 2.
  EXPECT_EQ(s.set("max_open_positions", "2.9"), "Najviše otvorenih pozicija = 2");
  EXPECT_EQ(s.set("daily_target_action", " Pause "),
            "Kad je dnevni cilj dostignut: notify (samo poruka) ili pause (pauza do sutra) = "
            "pause");
  EXPECT_EQ(s.set("mentor_take_usd", 0.00001),
            "Mentor: „uzmi profit“ kad je trejd neto bar toliko $ (0 = isključeno) = 1e-05");
  EXPECT_EQ(s.set("enabled", false, "trend"), "trend: Tim uključen = isključeno");
  EXPECT_EQ(s.set("enabled", "on", "trend"), "trend: Tim uključen = uključeno");
  EXPECT_EQ(s.set("max_open", 3, "gold"), "Zlato: Najviše pozicija tima = 3");
  // The text is split, trimmed and upper-cased before it is stored, and the reply shows the
  // resulting list.
  EXPECT_EQ(s.set("symbols", "xauusd; eurusd", "trend"),
            "trend: Instrumenti = ['XAUUSD', 'EURUSD']");
  EXPECT_EQ(s.set("sessions", py::loads("[[1, 21], [22, 24]]"), "trend"),
            "trend: Sati ulaza (UTC), npr. [[1,21]] = [[1.0, 21.0], [22.0, 24.0]]");

  const Value c = live();
  // A risk of 2.0 stays under the maximum of 2.5, so no companion is written; the stored text
  // below accordingly has no maximum.
  expect_same(c["risk"]["risk_per_trade_pct"], 2.0, "live risk");
  expect_same(c["risk"]["max_open_positions"], 2, "live int");
  EXPECT_EQ(c["runtime"]["paused"], true);
  EXPECT_EQ(c["desks"]["trend"]["symbols"], py::loads(R"(["XAUUSD", "EURUSD"])"));
  EXPECT_EQ(c["desks"]["gold"]["max_open"], 3);
  const Value d = stored();
  // Keys stand in the order of their first write. `paused` was set twice but keeps its second
  // place with the later value, and `enabled` of the desk likewise ends as true.
  EXPECT_EQ(py::dumps(d),
            R"({"risk_per_trade_pct": 2.0, "paused": true, "max_open_positions": 2, )"
            R"("daily_target_action": "pause", "mentor_take_usd": 1e-05, "desks": {"trend": )"
            R"({"enabled": true, "symbols": ["XAUUSD", "EURUSD"], "sessions": [[1.0, 21.0], )"
            R"([22.0, 24.0]]}, "gold": {"max_open": 3}}})");
}

TEST_F(SettingsChange, RefusalsCarryTheUserTextAndChangeNothing) {
  auto& s = settings();
  const Value before = live();
  // The changes are wrapped in functions so that all of them run in the loop below, against the
  // same Settings. Desk keys match exactly, hence "Trend" is unknown beside "trend", and `paused`
  // is a global field that a desk does not have.
  const std::vector<std::pair<std::function<void()>, std::string>> cases = {
      {[&] { s.set("nope", 1); }, "nepoznato podešavanje nope"},
      {[&] { s.set("risk_per_trade_pct", "2,5"); }, "Rizik po trejdu (% kapitala): nije broj"},
      {[&] { s.set("daily_target_action", "stop"); },
       "Kad je dnevni cilj dostignut: notify (samo poruka) ili pause (pauza do sutra): "
       "dozvoljeno notify / pause"},
      {[&] { s.set("enabled", true, "nope"); }, "nepoznat tim nope"},
      {[&] { s.set("enabled", true, "Trend"); }, "nepoznat tim Trend"},
      {[&] { s.set("paused", true, "trend"); }, "nepoznato podešavanje paused"},
      {[&] {
         // The known XAUUSD is left out of the message; FOO appears twice because repeats are not
         // merged.
         s.set("symbols", Value::array({"foo", "XAUUSD", "bar", "foo"}), "trend");
       },
       "nepoznat instrument: FOO, BAR, FOO"},
      {[&] { s.set("sessions", py::loads("[[1, 21, 3]]"), "trend"); },
       "sesije: lista parova sati, npr. [[1,21]]"},
      {[&] { s.set("sessions", py::loads(R"([["a", 2]])"), "trend"); },
       "sesije: lista parova sati, npr. [[1,21]]"},
      {[&] { s.set("sessions", "1-21", "trend"); }, "sesije: lista parova sati, npr. [[1,21]]"},
      {[&] { s.set("risk_pct", "", "trend"); },
       "Rizik po trejdu tima (%) – prazno = opšte: nije broj"},
      {[&] { s.set("risk_pct", nullptr, "trend"); },
       "Rizik po trejdu tima (%) – prazno = opšte: nije broj"},
      {[&] { s.apply_profile("calm"); }, "profil: mirno / umereno / agresivno"},
  };
  for (const auto& [fn, text] : cases) EXPECT_EQ(refusal(fn), text);
  // Compared once after all refusals: any of them that wrote something, even an empty desk
  // mapping, would show here. The missing file proves that no save was reached.
  EXPECT_EQ(live(), before);
  EXPECT_EQ(stored(), Value::object());
  EXPECT_FALSE(std::filesystem::exists(dir / "data/settings.json"));
}

TEST_F(SettingsChange, DeskListsAcceptEmptyAndRepeatedItems) {
  auto& s = settings();
  // An empty text has no pieces, so it clears the list instead of being refused.
  EXPECT_EQ(s.set("symbols", "", "trend"), "trend: Instrumenti = []");
  // Both spellings become the same symbol, and neither is dropped.
  EXPECT_EQ(s.set("shadow_symbols", Value::array({"xauusd", "XAUUSD"}), "trend"),
            "trend: „Samo gledam“ instrumenti – virtuelno, bez naloga = ['XAUUSD', 'XAUUSD']");
  // The number is met while upper-casing and raises the general error, not a refusal with a user
  // text.
  EXPECT_THROW(s.set("symbols", Value::array({"XAUUSD", 5}), "trend"), TypeError);
}

TEST_F(SettingsChange, ProfitGuardRules) {
  auto& s = settings();
  // Threshold 100: the kept amount may equal it, not exceed it.
  EXPECT_NO_THROW(s.set("profit_guard_keep_usd", 100));
  // Just above the threshold of 100, where the line before was exactly on it.
  EXPECT_EQ(refusal([&] { s.set("profit_guard_keep_usd", 100.5); }),
            "iznos koji se čuva ne može biti veći od praga na kom se zaštita uključuje");
  // The exit must lie above the threshold; zero switches it off.
  EXPECT_NO_THROW(s.set("profit_guard_exit_usd", 0));
  // Equal to the threshold is already too low for the exit, although it was allowed for the kept
  // amount.
  EXPECT_EQ(refusal([&] { s.set("profit_guard_exit_usd", 100); }),
            "izlaz mora biti veći od praga na kom se zaštita uključuje");
  EXPECT_NO_THROW(s.set("profit_guard_exit_usd", 100.5));
  // Raising the threshold above the exit leaves the exit alone.
  EXPECT_NO_THROW(s.set("profit_guard_on_usd", 500));
  // The exit of 100.5 now lies under the threshold of 500. The rule is checked when the exit
  // itself is set, so a later threshold does not touch it.
  EXPECT_EQ(live()["risk"]["profit_guard_exit_usd"], 100.5);
  EXPECT_EQ(live()["risk"]["profit_guard_keep_usd"], 100.0);
}

TEST_F(SettingsChange, LowerThresholdPullsTheKeptAmountDown) {
  auto& s = settings();
  // The kept amount is 20 at the start, so a threshold of 10 takes it along. The reply names just
  // the field that was asked for.
  EXPECT_EQ(s.set("profit_guard_on_usd", 10),
            "Zaštita se uključuje kad je trejd neto bar $ = 10.0");
  expect_same(live()["risk"]["profit_guard_keep_usd"], 10.0, "live keep");
  expect_same(live()["risk"]["profit_guard_on_usd"], 10.0, "live on");
  // The companion is written first, which is why it leads the stored text.
  EXPECT_EQ(py::dumps(stored()), R"({"profit_guard_keep_usd": 10.0, "profit_guard_on_usd": 10.0})");
}

TEST_F(SettingsChange, GuardFallbacksReplaceMissingOrZeroValues) {
  // Done before settings() is called: a threshold of 0 and no kept amount at all, so both
  // fallbacks come into play.
  cfg.update([](Value& c) {
    c["risk"]["profit_guard_on_usd"] = 0;
    c["risk"].erase("profit_guard_keep_usd");
  });
  auto& s = settings();
  EXPECT_NO_THROW(s.set("profit_guard_keep_usd", 100));  // threshold taken as 100
  EXPECT_ANY_THROW(s.set("profit_guard_keep_usd", 101));
  // The change above stored 100 as the kept amount; it is erased again so that the next step meets
  // the fallback of 20 and not that value.
  cfg.update([](Value& c) { c["risk"].erase("profit_guard_keep_usd"); });
  s.set("profit_guard_on_usd", 15);  // kept amount taken as 20: pulled down to 15
  EXPECT_EQ(live()["risk"]["profit_guard_keep_usd"], 15.0);
}

TEST_F(SettingsChange, RiskAndMaximumRisk) {
  auto& s = settings();
  // 1.5 is below the current risk of 2.0. A maximum is refused in this case, whereas a risk that
  // is too high moves the maximum.
  EXPECT_EQ(refusal([&] { s.set("max_risk_per_trade_pct", 1.5); }),
            "najveći rizik ne može biti manji od rizika po trejdu");
  // 3 exceeds the maximum of 2.5, so both fields end at 3.0.
  EXPECT_EQ(s.set("risk_per_trade_pct", 3), "Rizik po trejdu (% kapitala) = 3.0");
  EXPECT_EQ(live()["risk"]["max_risk_per_trade_pct"], 3.0);
  EXPECT_EQ(py::dumps(stored()), R"({"max_risk_per_trade_pct": 3.0, "risk_per_trade_pct": 3.0})");
  // Only a missing key falls back (to 1 and 2).
  cfg.update([](Value& c) { c["risk"] = Value::object(); });
  // The missing risk counts as 1, and 0.5 is below it.
  EXPECT_EQ(refusal([&] { s.set("max_risk_per_trade_pct", 0.5); }),
            "najveći rizik ne može biti manji od rizika po trejdu");
  s.set("risk_per_trade_pct", 1.5);
  // 1.5 is under the fallback maximum of 2, so no companion was needed and the key stays absent;
  // the fallback itself is not written.
  EXPECT_FALSE(live()["risk"].contains("max_risk_per_trade_pct"));
}

TEST_F(SettingsChange, TokenNeverShownInClear) {
  auto& s = settings();
  const std::string token = "1234567890:ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghi";  // 46 characters
  ASSERT_EQ(token.size(), 46u);
  // The blanks around the token are trimmed before it is stored. The reply keeps the first six and
  // last four characters.
  EXPECT_EQ(s.set("telegram_token", " " + token + " "), "Telegram bot token = 123456…fghi");
  EXPECT_EQ(live()["telegram"]["token"], token);
  // A short token shows the ellipsis alone, as its ends would give away most of it.
  EXPECT_EQ(s.set("telegram_token", "short-token"), "Telegram bot token = …");
  EXPECT_EQ(s.set("telegram_token", ""), "Telegram bot token = ");
}

TEST_F(SettingsChange, NullSectionOnThePathBecomesAMapping) {
  // Neither value can hold keys: one section is null, the other a text. Writing a field below them
  // has to replace each with a mapping.
  cfg.update([](Value& c) {
    c["reports"] = nullptr;
    c["grok"] = "broken";
  });
  auto& s = settings();
  EXPECT_EQ(s.set("weekly_report_enabled", "da"),
            "Nedeljni izveštaj (slika) na Telegram = uključeno");
  // The live path comes from the field's section and key, so `weekly_report_enabled` lands as
  // `weekly_enabled` under `reports`.
  EXPECT_EQ(live()["reports"], py::loads(R"({"weekly_enabled": true})"));
  s.set("ai_debate", "on");
  EXPECT_EQ(live()["grok"], py::loads(R"({"debate": true})"));
}

TEST_F(SettingsChange, FailedSaveRollsTheChangeBack) {
  // The undo must bring this null back and not leave an empty mapping behind.
  cfg.update([](Value& c) { c["reports"] = nullptr; });
  auto& s = settings();
  // This save still succeeds, which leaves a file whose content can be compared after the
  // failures.
  s.set("risk_per_trade_pct", 1.0);
  // A folder in the place of the temporary file makes every save fail.
  std::filesystem::create_directories(dir / "data/settings.json.tmp/x");
  const Value live_before = live();
  const Value data_before = stored();
  // 3 is above the maximum of 2.5, so this change writes two fields and both must be withdrawn.
  EXPECT_THROW(s.set("risk_per_trade_pct", 3), std::runtime_error);
  EXPECT_THROW(s.set("weekly_report_enabled", true), std::runtime_error);
  // The desk has no stored entry yet; the mappings created for it must vanish as well.
  EXPECT_THROW(s.set("sessions", py::loads("[[2, 3]]"), "trend"), std::runtime_error);
  // Fails at the first field, so the profile name is not stored either.
  EXPECT_THROW(s.apply_profile("mirno"), std::runtime_error);
  EXPECT_EQ(live(), live_before);  // also the companion maximum and the null `reports`
  EXPECT_EQ(stored(), data_before);
  EXPECT_EQ(py::loads(dir.read("data/settings.json")), data_before);

  std::filesystem::remove_all(dir / "data/settings.json.tmp");
  // The same change now passes and must lift the maximum again. Had the failed attempt left 3.0 in
  // the live configuration, no companion would be written and the file would lack the maximum.
  s.set("risk_per_trade_pct", 3);
  EXPECT_EQ(py::loads(dir.read("data/settings.json"))["max_risk_per_trade_pct"], 3.0);
}

// A failed save undoes only what the change itself wrote: a direct write to the same place in
// the meantime (the emergency switch setting runtime.paused) stays.
TEST(ConfigWritesUndo, KeepsWhatOthersWroteInTheMeantime) {
  Value root = py::loads(R"({"risk": {"a": 1.0}, "runtime": {"paused": false}})");
  ConfigWrites writes;
  // Writes the value that is already there. The record still matters: the later true differs from
  // it, so the undo must leave that true alone.
  writes.write(root, {"runtime", "paused"}, false);
  writes.write(root, {"risk", "a"}, 2.0);
  // The section does not exist yet, so the undo has to remove it together with the key; the
  // expected text has no `reports`.
  writes.write(root, {"reports", "weekly_enabled"}, true);
  root["runtime"]["paused"] = true;
  root["risk"]["a"] = 2;  // equal as a number, but not what the change wrote
  writes.undo(root);
  EXPECT_EQ(py::dumps(root), R"({"risk": {"a": 2}, "runtime": {"paused": true}})");

  // NaN is not equal to itself, so a plain comparison would take the written list for someone
  // else's and keep 2.0. The undo must recognise its own write and restore 1.0. The dump prints
  // NaN as null.
  Value same = py::loads(R"({"x": {"y": [1.0, NaN]}})");
  ConfigWrites w2;
  w2.write(same, {"x", "y"}, py::loads("[2.0, NaN]"));
  w2.undo(same);
  EXPECT_EQ(py::dumps(same), R"({"x": {"y": [1.0, null]}})");
}

TEST_F(SettingsChange, ProfilesApplyEightFieldsAndRememberTheName) {
  auto& s = settings();
  auto mirno = s.apply_profile("mirno");
  // Upper case is accepted. Coming from a maximum of 1.5, the risk of 3.0 first lifts the maximum
  // to 3.0, and the profile then sets it to 3.5.
  auto agr = s.apply_profile("AGRESIVNO");
  // One reply for each field; the lifted maximum and the stored profile name add none.
  ASSERT_EQ(agr.size(), 8u);
  EXPECT_EQ(agr[0], "Rizik po trejdu (% kapitala) = 3.0");
  EXPECT_EQ(agr[1], "Najveći dozvoljeni rizik po trejdu (%) = 3.5");
  EXPECT_EQ(agr[7], "Posle N gubitaka zaredom – pauza = 3");
  EXPECT_EQ(stored()["profile"], "agresivno");
  EXPECT_EQ(live()["risk"]["max_drawdown_pct"], 40.0);
  EXPECT_NO_THROW(s.apply_profile("mirno"));  // risk first, so a lower profile applies too
  EXPECT_EQ(live()["risk"]["max_risk_per_trade_pct"], 1.5);
  // A later change to a field outside the profile must not drop the remembered name.
  s.set("paused", false);
  EXPECT_EQ(s.snapshot()["profile"], "mirno");
  EXPECT_EQ(py::loads(dir.read("data/settings.json"))["profile"], "mirno");
}

TEST_F(SettingsChange, ConcurrentChangesAllLand) {
  auto& s = settings();
  std::vector<std::thread> threads;
  // Four independent switches, one per thread, none with a cross-field rule, so the result does
  // not depend on how the threads interleave.
  const std::vector<std::string> keys = {"close_before_weekend", "holidays_enabled",
                                         "broker_check_enabled", "mentor_enabled"};
  for (const auto& key : keys) {
    threads.emplace_back([&s, key] {
      // The last round has i = 19, which is odd, so every switch ends with "ne".
      for (int i = 0; i < 20; ++i) s.set(key, i % 2 == 0 ? "da" : "ne");
    });
  }
  for (auto& t : threads) t.join();
  // Read after all threads have joined. A save made from an outdated state would leave some key
  // missing or true in the file, so stored data, file and live configuration are each checked for
  // false.
  const Value file = py::loads(dir.read("data/settings.json"));
  for (const auto& key : keys) {
    EXPECT_EQ(stored()[key], false) << key;
    EXPECT_EQ(file[key], false) << key;
    EXPECT_EQ(live()["risk"][key], false) << key;
  }
}

}  // namespace
}  // namespace brontix
