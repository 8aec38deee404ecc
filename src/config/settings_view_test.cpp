// The settings view and the token mask.
#include <gtest/gtest.h>

#include "config/i18n.h"
#include "config/settings.h"
#include "core/json.h"
#include "testing/temp_dir.h"

namespace brontix {
namespace {

using testing::TempRoot;

TEST(SettingsView, MaskShowsNoMoreThanTenCharactersOfALongToken) {
  EXPECT_EQ(mask_token(""), "");
  EXPECT_EQ(mask_token("abc"), "…");
  EXPECT_EQ(mask_token("123456789012345"), "…");  // 15: fully masked
  // 16 is the first length that shows its ends: 6 characters, the ellipsis, then 4.
  EXPECT_EQ(mask_token("1234567890123456"), "123456…3456");
  // These letters take two bytes each in UTF-8, so cutting after six bytes would keep only three
  // of them.
  EXPECT_EQ(mask_token("ŠČĆŽĐšččćžđabcdef"), "ŠČĆŽĐš…cdef");  // characters, not bytes
}

TEST(SettingsView, ListsFieldsDesksAndChoicesInOrder) {
  TempRoot root;
  // The input covers a mapping where a number belongs, absent keys and sections, a null desk
  // member, and one desk with a name beside one without.
  LiveConfig cfg(py::loads(R"({
    "risk": {"max_open_positions": 3, "mentor_take_usd": {"odd": 1}},
    "telegram": {"token": "1234567890:ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghi", "chat_id": "-5"},
    "desks": {"trend": {"strategy": "trend_h1", "symbols": ["XAUUSD"], "max_open": null},
              "night": {"name": "Noć", "role": "scalper", "sessions": [[1.0, 5.0]]}}})"));
  Settings s(root / "data/settings.json", cfg);
  const Value v = s.snapshot();

  std::vector<std::string> top;
  for (const auto& [k, _] : v.items()) top.push_back(k);
  EXPECT_EQ(top, (std::vector<std::string>{"fields", "desks", "symbols_ok", "profiles", "profile",
                                           "choices"}));
  ASSERT_EQ(v["fields"].size(), 32u);
  EXPECT_EQ(v["fields"].begin().key(), "paused");
  // The default output escapes non-ASCII characters, and the expected text holds the letter š as
  // it is.
  py::DumpOptions keep_utf8;
  keep_utf8.ensure_ascii = false;
  EXPECT_EQ(py::dumps(v["fields"]["max_open_positions"], keep_utf8),
            R"({"value": 3, "type": "int", "min": 1, "max": 10, )"
            R"("desc": "Najviše otvorenih pozicija"})");
  EXPECT_EQ(py::dumps(v["fields"]["mentor_take_usd"]["max"]), "100000.0");
  EXPECT_TRUE(v["fields"]["mentor_take_usd"]["value"].is_null());        // a mapping shows null
  EXPECT_TRUE(v["fields"]["daily_loss_limit_pct"]["value"].is_null());   // absent
  EXPECT_TRUE(v["fields"]["weekly_report_enabled"]["value"].is_null());  // no section
  // The input has no runtime section; constructing `Settings` added it with `paused` false.
  EXPECT_EQ(v["fields"]["paused"]["value"], false);
  EXPECT_EQ(v["fields"]["telegram_token"]["value"], "123456…fghi");
  EXPECT_EQ(v["fields"]["telegram_chat_id"]["value"], "-5");

  // The two defaults side by side: the absent list gives an empty array, while the null `max_open`
  // stays null.
  EXPECT_EQ(py::dumps(v["desks"]["trend"]["fields"]["sessions"]["value"]), "[]");
  EXPECT_TRUE(v["desks"]["trend"]["fields"]["max_open"]["value"].is_null());
  // The entry has no name, so the desk key takes its place.
  EXPECT_EQ(v["desks"]["trend"]["name"], "trend");
  EXPECT_EQ(v["desks"]["trend"]["role"], "");
  EXPECT_EQ(v["desks"]["trend"]["strategy"], "trend_h1");
  EXPECT_EQ(v["desks"]["night"]["name"], "Noć");
  EXPECT_EQ(v["desks"]["night"]["fields"].size(), 9u);
  EXPECT_EQ(py::dumps(v["desks"]["night"]["fields"]["sessions"]["value"]), "[[1.0, 5.0]]");

  // Alphabetical, because the symbols come from a sorted set and not in the order they were
  // written.
  EXPECT_EQ(py::dumps(v["symbols_ok"]),
            R"(["AUDUSD", "EURGBP", "EURJPY", "EURUSD", "GBPJPY", "GBPUSD", "NZDUSD", )"
            R"("USDCAD", "USDCHF", "USDJPY", "XAGUSD", "XAUUSD"])");
  EXPECT_EQ(v["profiles"], PROFILES);
  // There is no settings file in the temporary root, so no profile has been chosen.
  EXPECT_TRUE(v["profile"].is_null());
  EXPECT_EQ(py::dumps(v["choices"]), R"({"daily_target_action": ["notify", "pause"]})");
}

TEST(SettingsView, DescriptionsFollowTheInterfaceLanguage) {
  TempRoot root;
  root.write("web/i18n.json",
             R"({"en": {"exact": {"Najviše otvorenih pozicija": "Most open positions"}}})");
  // Translations loaded earlier in the process have to be dropped, or the file just written would
  // not be used.
  reset_translations();
  LiveConfig cfg;
  Settings s(root / "data/settings.json", cfg);
  set_lang("en");
  const Value v = s.snapshot();
  // The language is shared by the whole process, so it is put back before the checks, where a
  // failure cannot leave it switched for other tests. `v` keeps its English text because
  // descriptions were translated when the snapshot was taken.
  set_lang("sr");
  reset_translations();
  EXPECT_EQ(v["fields"]["max_open_positions"]["desc"], "Most open positions");
  // A text without a translation stays Serbian.
  EXPECT_EQ(v["fields"]["max_trades_per_day"]["desc"], "Najviše trejdova dnevno");
  EXPECT_EQ(s.snapshot()["fields"]["max_open_positions"]["desc"], "Najviše otvorenih pozicija");
}

}  // namespace
}  // namespace brontix
