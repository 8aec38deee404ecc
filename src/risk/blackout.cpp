/*
 * Decides whether a news event forbids opening a position on a symbol at a given moment.
 * event_blackout turns the symbol into currency tags, filters the digest's events by importance,
 * time and currency, and returns a reason text at the first event whose window holds the moment.
 * event_currency names an event's currency from its code or, failing that, from keywords in its
 * name. Unreadable event times are skipped, while wrong structure and unusable minute values
 * throw.
 */
#include "risk/blackout.h"

#include <chrono>
#include <cmath>
#include <set>

#include "core/errors.h"
#include "core/py.h"

namespace brontix {

const std::map<std::string, std::vector<std::string>> CURRENCY_TAGS = {
    {"XAUUSD", {"XAU", "USD"}}, {"EURUSD", {"EUR", "USD"}},           {"GBPUSD", {"GBP", "USD"}},
    {"USDJPY", {"USD", "JPY"}}, {"BTCUSD", {"BTC", "USD", "CRYPTO"}},
};

// Keywords are plain substrings, and the blank in "US " ties it to a word's end: "BUSINESS" does
// not match, while "STIMULUS PLAN" does. USD stands first and so wins a name with both FED and
// ECB.
const std::vector<std::pair<std::string, std::vector<std::string>>> EVENT_CURRENCY_HINTS = {
    {"USD",
     {"FED", "FOMC", "POWELL", "NFP", "NONFARM", "NON-FARM", "U.S.", "US ", "SAD", "AMERI", "ISM",
      "JOLTS", "JOBLESS", "PCE"}},
    {"EUR", {"ECB", "EZ ", "EUROZON", "EVROZON", "LAGARDE", "GERMAN", "NEMAČ", "IFO", "ZEW"}},
    {"GBP",
     {"BOE", "BANK OF ENGLAND", "UK ", "U.K.", "BRITAN", "BRITISH", "VELIKE BRITANIJE", "BAILEY"}},
    {"JPY", {"BOJ", "BANK OF JAPAN", "JAPAN", "UEDA", "TOKYO", "TOKIO"}},
    {"CAD", {"BOC", "BANK OF CANADA", "CANAD", "KANAD"}},
    {"AUD", {"RBA", "AUSTRAL"}},
    {"NZD", {"RBNZ", "NEW ZEALAND", "NOVI ZELAND"}},
    {"CHF", {"SNB", "SWISS", "ŠVAJC"}},
    {"CNY", {"CHINA", "KINA", "PBOC"}},
};

namespace {

using std::chrono::microseconds;

const Value& mapping(const Value& v, const char* what) {
  if (!v.is_object()) throw TypeError(std::string(what) + " is not a mapping");
  return v;
}

// ev.get(key) or "" turned into text: a missing, null or empty value gives "".
std::string text_or_empty(const Value& ev, const char* key) {
  auto it = ev.find(key);
  if (it == ev.end() || !py::truthy(*it)) return "";
  return py::str(*it);
}

// ev.get(key, def) as text (an explicit null reads "None").
std::string text_or(const Value& ev, const char* key, const char* def) {
  auto it = ev.find(key);
  return it == ev.end() ? std::string(def) : py::str(*it);
}

// The symbol's currency tags: its table row, or its first and second three characters.
std::set<std::string> symbol_tags(std::string_view symbol) {
  auto row = CURRENCY_TAGS.find(std::string(symbol));
  if (row != CURRENCY_TAGS.end()) return {row->second.begin(), row->second.end()};
  const std::string first = py::cut(symbol, 3);
  const std::string upto6 = py::cut(symbol, 6);
  // Both cuts start at the front, so the first is a prefix of the second and its byte length is
  // the right offset even for non-ASCII text. US30 gives US3 and 0.
  return {first, upto6.substr(first.size())};
}

microseconds minutes_span(double minutes) {
  const double us = minutes * 60e6;
  // NaN, infinity and spans near the 64-bit limit are refused before the conversion to an integer.
  // 30 minutes become 1.8e9 microseconds.
  if (!std::isfinite(us) || std::fabs(us) > 9e18) throw ValueError("minutes out of range");
  return microseconds{py::round(us)};
}

}  // namespace

std::optional<std::string> event_currency(const Value& ev) {
  mapping(ev, "news event");
  const std::string code = py::upper(py::strip(text_or_empty(ev, "currency")));
  if (py::len(code) == 3) return code;
  // The added blanks let a keyword that ends in a blank match the last word, as in "RETAIL SALES
  // US".
  const std::string hay = " " + py::upper(text_or_empty(ev, "name")) + " ";
  for (const auto& [currency, keywords] : EVENT_CURRENCY_HINTS) {
    for (const auto& k : keywords) {
      if (hay.find(k) != std::string::npos) return currency;
    }
  }
  return std::nullopt;
}

std::optional<std::string> event_blackout(const Value& news, std::string_view symbol, UtcTime now,
                                          double before_min, double after_min) {
  if (!py::truthy(news)) return std::nullopt;
  mapping(news, "news digest");
  const std::set<std::string> tags = symbol_tags(symbol);
  auto events = news.find("high_impact_events");
  if (events == news.end() || !py::truthy(*events)) return std::nullopt;
  if (!events->is_array()) throw TypeError("high_impact_events is not a list");
  const microseconds before = minutes_span(before_min);
  const microseconds after = minutes_span(after_min);

  for (const Value& ev : *events) {
    mapping(ev, "news event");
    // A missing impact counts as high, but an explicit null reads "none" and is skipped.
    const std::string impact = py::lower(text_or(ev, "impact", "high"));
    if (impact != "high" && impact != "visok" && impact != "visoka") continue;

    UtcTime t;
    try {
      const std::string when = py::cut(py::strip(text_or(ev, "time_utc", "")), 16);
      t = py::strptime(when, "%Y-%m-%d %H:%M").time;
    } catch (const ValueError&) {
      // An unreadable time drops this event alone; later ones still count.
      continue;
    }

    const std::optional<std::string> cur = event_currency(ev);
    if (!cur || tags.count(*cur) == 0) continue;

    // An event at 14:30 with 30 and 20 minutes blocks from 14:00:00 to 14:50:00.
    if (t - before <= now && now <= t + after) {
      return "važna vest za " + *cur + ": " + text_or(ev, "name", "None") + " u " +
             text_or(ev, "time_utc", "None") + " UTC";
    }
  }
  return std::nullopt;
}

}  // namespace brontix
