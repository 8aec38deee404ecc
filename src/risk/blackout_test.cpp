/*
 * Checks which currency an event is assigned to and when event_blackout blocks a symbol. Small
 * builders make events and digests, and the tests then vary one aspect at a time: currency hints,
 * window edges, reason text, symbol tags, unusable events, list order and malformed input. Moments
 * are passed in as fixed UTC times, so the results do not depend on the real clock.
 */
#include "risk/blackout.h"

#include <gtest/gtest.h>

#include "core/errors.h"
#include "core/py.h"

namespace brontix {
namespace {

using namespace std::chrono;

// Takes seconds, unlike the event times built for most cases, so that a moment can sit one second
// outside a window.
UtcTime at(const char* text) { return py::strptime(text, "%Y-%m-%d %H:%M:%S").time; }

// A nullptr leaves the field out altogether. An empty string or an explicit null is a different
// input, and tests that need null set it afterwards.
Value event(const char* name, const char* time, const char* currency, const char* impact) {
  Value ev = Value::object();
  if (name) ev["name"] = name;
  if (time) ev["time_utc"] = time;
  if (currency) ev["currency"] = currency;
  if (impact) ev["impact"] = impact;
  return ev;
}

// Events keep the order given, on which the first-hit test relies.
Value digest(std::initializer_list<Value> events) {
  Value d = Value::object();
  d["macro_summary"] = "";
  d["high_impact_events"] = Value::array();
  for (const auto& e : events) d["high_impact_events"].push_back(e);
  return d;
}

// Calls event_currency directly, so the cases need no time or impact. A code of three characters
// is taken without looking it up, and any other length leaves the choice to the name.
TEST(EventCurrency, CodeOrNameHints) {
  struct Case {
    Value ev;
    std::optional<std::string> cur;
  };
  const Case cases[] = {
      {event("x", nullptr, " usd ", nullptr), "USD"},                // trimmed and upper-cased
      {event("FOMC rate decision", nullptr, "US", nullptr), "USD"},  // two letters: name decides
      {event("ECB press conference", nullptr, "EURUSD", nullptr), "EUR"},
      {event("ECB press conference, Fed minutes", nullptr, nullptr, nullptr), "USD"},  // USD first
      {event("German IFO", nullptr, nullptr, nullptr), "EUR"},
      {event("Retail sales", nullptr, nullptr, nullptr), std::nullopt},
      {event("Retail Sales US", nullptr, nullptr, nullptr), "USD"},          // trailing space added
      {event("Stimulus plan", nullptr, nullptr, nullptr), "USD"},            // substring "US "
      {event("Indeks nemačke privrede", nullptr, nullptr, nullptr), "EUR"},  // Unicode upper
      {event("odluka švajcarske banke", nullptr, nullptr, nullptr), "CHF"},
      {event("Bank of Japan", nullptr, "", nullptr), "JPY"},
      {event(nullptr, nullptr, nullptr, nullptr), std::nullopt},
      {event("FOMC", nullptr, "xyz", nullptr), "XYZ"},  // any three characters win
  };
  // The dumped event in the message tells which row failed.
  for (const auto& c : cases) EXPECT_EQ(event_currency(c.ev), c.cur) << c.ev.dump();

  // Fields that are present but null give empty texts, so neither the code nor the name yields a
  // currency.
  Value null_fields = Value::object();
  null_fields["currency"] = nullptr;
  null_fields["name"] = nullptr;
  EXPECT_EQ(event_currency(null_fields), std::nullopt);
  EXPECT_THROW(event_currency(Value::array()), TypeError);
}

// The event is at 14:30. With 30 before and 15 after, the window runs from 14:00:00 to 14:45:00,
// and both ends are tested together with the second just outside. Two zero spans shrink it to the
// single instant 14:30:00.
TEST(EventBlackout, WindowEdgesAreInclusive) {
  const Value news = digest({event("NFP", "2025-03-07 14:30", "USD", "high")});
  struct Case {
    const char* now;
    double before, after;
    bool blocked;
  };
  const Case cases[] = {
      {"2025-03-07 14:00:00", 30, 15, true}, {"2025-03-07 13:59:59", 30, 15, false},
      {"2025-03-07 14:45:00", 30, 15, true}, {"2025-03-07 14:45:01", 30, 15, false},
      {"2025-03-07 14:50:00", 30, 20, true}, {"2025-03-07 14:50:01", 30, 20, false},
      {"2025-03-07 14:30:00", 0, 0, true},   {"2025-03-07 14:30:01", 0, 0, false},
      {"2025-03-07 14:29:59", 0, 0, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(event_blackout(news, "XAUUSD", at(c.now), c.before, c.after).has_value(), c.blocked)
        << c.now << " " << c.before << "/" << c.after;
  }
  // The function's own defaults are 30 before and 20 after.
  EXPECT_TRUE(event_blackout(news, "XAUUSD", at("2025-03-07 14:50:00")).has_value());
  EXPECT_FALSE(event_blackout(news, "XAUUSD", at("2025-03-07 14:50:01")).has_value());
}

// Pins the exact sentence. Name and time are copied from the event as they stand, although the
// time is trimmed and cut for parsing, hence the doubled blanks around the second one.
TEST(EventBlackout, ReasonText) {
  const Value news = digest({event("FOMC odluka o kamatama", "2025-03-19 18:00", "USD", "high")});
  EXPECT_EQ(event_blackout(news, "XAUUSD", at("2025-03-19 18:00:00")),
            "važna vest za USD: FOMC odluka o kamatama u 2025-03-19 18:00 UTC");
  // Name and time as they stand; an absent name reads None.
  const Value raw = digest({event(nullptr, " 2025-03-19 18:00:00 ", "USD", nullptr)});
  EXPECT_EQ(event_blackout(raw, "EURUSD", at("2025-03-19 18:00:00")),
            "važna vest za USD: None u  2025-03-19 18:00:00  UTC");
}

TEST(EventBlackout, SymbolTags) {
  const UtcTime now = at("2025-03-07 14:30:00");
  // Time and impact are fixed so that they pass, which leaves the answer to symbol and currency
  // alone.
  auto hit = [&](const char* symbol, const char* currency) {
    return event_blackout(digest({event("x", "2025-03-07 14:30", currency, "high")}), symbol, now)
        .has_value();
  };
  EXPECT_TRUE(hit("XAUUSD", "USD"));
  EXPECT_TRUE(hit("BTCUSD", "USD"));
  EXPECT_FALSE(hit("XAUUSD", "EUR"));
  EXPECT_TRUE(hit("EURUSD", "EUR"));
  EXPECT_TRUE(hit("USDJPY", "JPY"));
  EXPECT_FALSE(hit("USDJPY", "EUR"));
  EXPECT_TRUE(hit("AUDUSD", "AUD"));  // outside the table: first and second three characters
  EXPECT_TRUE(hit("AUDUSD", "USD"));
  EXPECT_FALSE(hit("US30", "USD"));  // tags US3 and 0
  EXPECT_TRUE(hit("US30", "US3"));   // any three-character code is compared as it is
  // The event's code is upper-cased before it is compared with the tags.
  EXPECT_TRUE(hit("GBPUSD", "gbp"));
}

TEST(EventBlackout, SkipsEventsItCannotUse) {
  const UtcTime now = at("2025-03-19 18:00:00");
  // The baseline is an event at exactly `now`, of matching currency and high impact; a false
  // answer comes from the field that a case alters.
  auto blocked = [&](Value ev) { return event_blackout(digest({ev}), "XAUUSD", now).has_value(); };
  // Importance: any case of high, visok, visoka; untrimmed; missing counts as high.
  EXPECT_TRUE(blocked(event("x", "2025-03-19 18:00", "USD", "High")));
  EXPECT_TRUE(blocked(event("x", "2025-03-19 18:00", "USD", "visoka")));
  EXPECT_TRUE(blocked(event("x", "2025-03-19 18:00", "USD", "VISOK")));
  EXPECT_TRUE(blocked(event("x", "2025-03-19 18:00", "USD", nullptr)));
  EXPECT_FALSE(blocked(event("x", "2025-03-19 18:00", "USD", " high")));
  EXPECT_FALSE(blocked(event("x", "2025-03-19 18:00", "USD", "medium")));
  Value null_impact = event("x", "2025-03-19 18:00", "USD", nullptr);
  null_impact["impact"] = nullptr;  // reads "none"
  EXPECT_FALSE(blocked(null_impact));
  // Time: first 16 characters after trimming; a T between date and hour does not parse.
  EXPECT_TRUE(blocked(event("x", "2025-03-19 18:00:00", "USD", "high")));
  EXPECT_TRUE(blocked(event("x", "  2025-03-19 18:00  ", "USD", "high")));
  EXPECT_TRUE(blocked(event("x", "2025-03-19 18:00 UTC", "USD", "high")));
  EXPECT_FALSE(blocked(event("x", "2025-03-19T18:00", "USD", "high")));
  EXPECT_FALSE(blocked(event("x", "", "USD", "high")));
  EXPECT_FALSE(blocked(event("x", nullptr, "USD", "high")));
  EXPECT_FALSE(blocked(event("x", "sutra u podne", "USD", "high")));
  // Currency: unknown currency blacks out nothing.
  EXPECT_FALSE(blocked(event("Retail sales", "2025-03-19 18:00", nullptr, "high")));
}

TEST(EventBlackout, FirstHitWinsAndEmptyDigests) {
  const UtcTime now = at("2025-03-19 18:00:00");
  // The medium event is passed over although its time and currency fit. The third is at `now`
  // itself, yet the second wins, because list order decides and not distance in time: its window
  // opens at 17:40 and so holds 18:00.
  const Value news = digest({event("skipped", "2025-03-19 18:00", "USD", "medium"),
                             event("first", "2025-03-19 18:10", "USD", "high"),
                             event("second", "2025-03-19 18:00", "USD", "high")});
  EXPECT_EQ(event_blackout(news, "XAUUSD", now), "važna vest za USD: first u 2025-03-19 18:10 UTC");
  EXPECT_EQ(event_blackout(Value(), "XAUUSD", now), std::nullopt);
  EXPECT_EQ(event_blackout(Value::object(), "XAUUSD", now), std::nullopt);
  EXPECT_EQ(event_blackout(digest({}), "XAUUSD", now), std::nullopt);
  // A null list is read as no news, like the missing digest, the empty digest and the empty list
  // above, and not as an error.
  Value no_list = Value::object();
  no_list["high_impact_events"] = nullptr;
  EXPECT_EQ(event_blackout(no_list, "XAUUSD", now), std::nullopt);
}

TEST(EventBlackout, StructurallyWrongInputRaises) {
  const UtcTime now = at("2025-03-19 18:00:00");
  // A list holding a number is not empty, so it gets past the check for an empty digest and
  // reaches the mapping check, which throws.
  EXPECT_THROW(event_blackout(Value::array({1}), "XAUUSD", now), TypeError);
  Value bad = Value::object();
  // Here the digest itself has the right shape and its entry does not, so the throw comes from
  // inside the event loop.
  bad["high_impact_events"] = Value::array({"not a mapping"});
  EXPECT_THROW(event_blackout(bad, "XAUUSD", now), TypeError);
}

}  // namespace
}  // namespace brontix
