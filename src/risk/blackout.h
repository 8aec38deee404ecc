#pragma once
// News blackout: no new position on a symbol shortly before and after a high-impact news event
// that concerns one of its currencies. Pure functions over constant tables; no lock needed.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/clock.h"
#include "core/value.h"

namespace brontix {

// Base symbol to its currency tags.
extern const std::map<std::string, std::vector<std::string>> CURRENCY_TAGS;

// Ordered (currency, upper-case keywords) pairs; the first currency whose keyword occurs in an
// event's upper-cased name wins.
extern const std::vector<std::pair<std::string, std::vector<std::string>>> EVENT_CURRENCY_HINTS;

// The currency an event concerns: its `currency` field trimmed and upper-cased when that is
// exactly three characters, otherwise the first hint whose keyword occurs in " NAME " (name
// upper-cased with full Unicode mapping); none when nothing matches. Throws TypeError when `ev`
// is not a mapping.
std::optional<std::string> event_currency(const Value& ev);

// The blackout reason ("važna vest za USD: … u … UTC") of the first high-impact event of the
// digest's `high_impact_events` that concerns one of the symbol's currencies and whose window
// [time − before_min, time + after_min] (both ends included) holds `now`; none when the symbol
// is free or the digest is null or empty. Events without a readable time, of other importance or
// of no matching currency are skipped. Throws TypeError for a digest or event that is not a
// mapping.
std::optional<std::string> event_blackout(const Value& news, std::string_view symbol, UtcTime now,
                                          double before_min = 30, double after_min = 20);

}  // namespace brontix
