// The rule desk's signal intake: bar tables, the strategy's last row and price-watch readings.
#include <exception>

#include "core/log.h"
#include "desk/desk.h"
#include "desk/desk_detail.h"

namespace brontix {

using namespace desk_detail;

// Fetches a table of 320 bars for each timeframe in needs_. It is all or nothing: one unavailable
// table gives nullopt, so a strategy doesn't run on a partial set.
std::optional<Frames> RuleDesk::frames(const std::string& sym) {
  Frames out;
  for (const auto& tf : needs_) {
    auto table = mt_.rates(sym, tf, 320);
    if (!table) return std::nullopt;
    out.emplace(tf, std::move(*table));
  }
  return out;
}

void RuleDesk::watch(const std::string& base, const std::string& sym, const Frames& fr) {
  if (!watch_fn_) return;
  try {
    const auto t = mt_.tick(sym);
    if (!t) return;
    // The reading is taken at the midpoint of the quote: bid 10.0 and ask 10.4 give 10.2.
    const double price = (t->bid + t->ask) / 2.0;
    Value reading = watch_fn_(fr, params_, price).to_value();
    reading["ts"] = clock_.wall();
    reading["desk"] = key_;
    // One publication replaces the symbol's reading whole: readers see the old or the new one.
    cfg_.update([&](Value& root) {
      Value& runtime = root["runtime"];
      // A level that is missing or holds something else becomes an empty object, so the indexing
      // below it works; neighbouring desks and symbols keep their entries.
      if (!runtime.is_object()) runtime = Value::object();
      Value& all = runtime["watch"];
      if (!all.is_object()) all = Value::object();
      Value& mine = all[key_];
      if (!mine.is_object()) mine = Value::object();
      mine[base] = std::move(reading);
    });
  } catch (const std::exception& e) {
    logger("desk").debug("watch {}: {}", base, e.what());
  }
}

std::optional<DeskSignal> RuleDesk::signal(const std::string& sym, const std::string& base) {
  auto fr = frames(sym);
  if (!fr) return std::nullopt;
  // Done before the strategy runs, so the reading is published even when the strategy returns no
  // rows. An empty base skips it.
  if (!base.empty()) watch(base, sym, *fr);
  const SignalFrame sf = strategy_(*fr, params_);
  if (sf.size() == 0) return std::nullopt;
  const std::size_t last = sf.size() - 1;
  DeskSignal s;
  s.bar = stamp(UtcTime{std::chrono::seconds{epoch_seconds(sf.time[last])}});
  s.side = sf.side[last];
  s.sl = sf.sl[last];
  s.tp = sf.tp[last];
  s.atr = sf.atr[last];
  // Moved last, because both the watch and the strategy read the tables through fr.
  s.frames = std::move(*fr);
  return s;
}

}  // namespace brontix
