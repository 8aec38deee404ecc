// The automatic monthly backtest: every enabled desk replayed on up to a year of fresh history.
#include <spdlog/spdlog.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <sstream>
#include <thread>

#include "backtest/history_export.h"
#include "backtest/stats.h"
#include "config/keys.h"
#include "config/notify.h"
#include "core/errors.h"
#include "core/py.h"
#include "core/thread.h"
#include "journal/journal.h"
#include "reports/common.h"
#include "reports/reports.h"

namespace brontix {

namespace {

struct SelectedDesk {
  std::string key;
  // Points at the desk's settings instead of copying them, so the configuration must outlive the
  // run.
  const Value* dc = nullptr;
  std::string name;
  std::vector<std::string> symbols;
  // Empty while the desks are collected and filled before any replay; the jobs dereference it
  // without a check.
  std::optional<Rules> rules;
};

// The outcome of one desk on one symbol.
struct SymbolOutcome {
  bool skipped = false;  // no history for the symbol
  SymbolReplay replay;
  // Carries a failure out of the thread that ran the job, to be rethrown once both threads are
  // done.
  std::exception_ptr error;
};

// The Serbian form of a word after the count `n`: `one` after 1, 21, 31, …; `few` after 2–4,
// 22–24, …; `many` otherwise (11–14 included).
const char* counted(std::int64_t n, const char* one, const char* few, const char* many) {
  // For 21 the last digit is 1 and `tens` is 21, which gives `one`; 11 and 112 are caught by the
  // `tens` checks and end in `many`.
  const std::int64_t last = n % 10;
  const std::int64_t tens = n % 100;
  if (last == 1 && tens != 11) return one;
  if (last >= 2 && last <= 4 && (tens < 12 || tens > 14)) return few;
  return many;
}

// A span of replayed history as the texts count it: whole days below three months, else whole
// months.
struct SpanCount {
  std::int64_t n = 0;
  bool months = false;
};

SpanCount span_count(std::chrono::seconds span) {
  using namespace std::chrono;
  // A chrono month is the average one of about 30.44 days, so three of them are about 91.3 days:
  // 91 days are still counted in days, 92 become 3 months.
  const bool in_months = span >= months(3);
  // Rounds to the nearest whole unit instead of cutting off: 364 days are 11.96 months and count
  // as 12, while 2 days and 10 hours count as 2.
  return {static_cast<std::int64_t>(
              std::nearbyint(in_months ? duration<double, months::period>(span).count()
                                       : duration<double, days::period>(span).count())),
          in_months};
}

// The span in words ("80 dana", "12 meseci"); with `last`, preceded by "poslednjih" in the form
// the count takes ("poslednja 3 meseca").
std::string span_text(const SpanCount& c, bool last) {
  const std::string words =
      std::to_string(c.n) + " " +
      (c.months ? counted(c.n, "mesec", "meseca", "meseci") : counted(c.n, "dan", "dana", "dana"));
  if (!last) return words;
  return std::string(counted(c.n, "poslednji", "poslednja", "poslednjih")) + " " + words;
}

// The shortest span of the replays in `outcomes` that held bars; zero when none did.
std::chrono::seconds shortest_span(const std::vector<const SymbolOutcome*>& outcomes) {
  // Starts out empty rather than at zero, because zero is a possible span (a single bar) and would
  // win every comparison.
  std::optional<std::chrono::seconds> out;
  for (const SymbolOutcome* o : outcomes) {
    if (o->skipped || !o->replay.span) continue;
    if (!out || *o->replay.span < *out) out = *o->replay.span;
  }
  return out.value_or(std::chrono::seconds{0});
}

// Uses Python's notation, so a factor of one is printed as "1.0" and a missing one as "None".
std::string pf_text(const Value& pf) { return pf.is_null() ? "None" : py::repr(pf.get<double>()); }

// The fallback replaces only an absent key; a key that is present with null comes back as null.
Value get_or(const Value& rec, const char* key, const Value& fallback) {
  auto it = rec.find(key);
  return it == rec.end() ? fallback : *it;
}

// Absent and null both become 0.0, so the threshold checks work on plain numbers; the texts use
// `pf_text`, which keeps a null visible.
double pf_or_zero(const Value& rec) {
  auto it = rec.find("pf");
  return it == rec.end() || it->is_null() ? 0.0 : it->get<double>();
}

}  // namespace

// Binds the steps of the run to the real backtester. `auto_backtest` reaches it only through these
// functions, so a caller can swap in others.
BacktestOps default_backtest_ops() {
  BacktestOps ops;
  ops.export_history = [](const std::vector<std::string>& symbols, int days) {
    // The progress is collected first and logged line by line once the export has returned; if the
    // export throws, these lines are not logged.
    std::ostringstream progress;
    export_history(symbols, days, progress);
    std::istringstream lines(progress.str());
    for (std::string line; std::getline(lines, line);)
      if (!line.empty()) report_log().debug("izvoz istorije: {}", line);
  };
  ops.load_specs = [] { return load_specs(); };
  ops.rules_from_desk = [](const Value& dc, const Value& rc, double volume) {
    return rules_from_desk(dc, rc, volume);
  };
  ops.run_symbol = [](const std::string& symbol, const std::string& strategy, const Value& params,
                      const Rules& rules, const Value& specs, const std::string& since,
                      M1Cache* cache) {
    const SymbolBars bars = symbol_bars(symbol, specs, std::nullopt, since, std::nullopt, cache);
    SymbolReplay out;
    out.trades = run_on_bars(symbol, strategy, params, rules, bars).trades;
    // `front` and `back` need at least one bar. Without bars the span stays unset, and
    // `shortest_span` passes the replay over.
    if (!bars.view.empty()) {
      out.span = std::chrono::duration_cast<std::chrono::seconds>(bars.view.time.back() -
                                                                  bars.view.time.front());
    }
    return out;
  };
  ops.stats = [](const TradeTable& t) { return stats(t); };
  return ops;
}

// Collects the desks, exports the history, replays it symbol by symbol, grades the desks and only
// then writes. Since the journal and the notice come after all replays, an exception on the way
// leaves the previous record in place. It returns nullopt when an operation is missing or the
// export is stopped; missing required settings throw.
std::optional<Value> auto_backtest(Journal& journal, const Value& cfg, MT5Client& /*mt*/,
                                   const BacktestOps& ops, const Clock& clock) {
  // Calling an empty `std::function` throws, so all five are checked before any work begins.
  if (!ops.export_history || !ops.load_specs || !ops.rules_from_desk || !ops.run_symbol ||
      !ops.stats) {
    report_log().warn("auto bektest nije moguć: {}", "bektester nije dostupan");
    return std::nullopt;
  }

  std::vector<SelectedDesk> desks;
  for (const auto& [key, dc] : section(cfg, {"desks"}).items()) {
    if (!dc.is_object() || !get_bool(dc, {"enabled"}, false)) continue;
    SelectedDesk d{key, &dc, get_str(dc, {"name"}, key), {}, std::nullopt};
    // A name that is present but empty also gives way to the key, so the texts always have
    // something to call the desk.
    if (!py::truthy(d.name)) d.name = key;
    for (const Value& s : require(dc, "symbols")) d.symbols.push_back(py::str(s));
    desks.push_back(std::move(d));
  }
  // The symbols of all desks in order of first appearance, each once, so a shared symbol is
  // exported and replayed in a single round.
  std::vector<std::string> symbols;
  for (const auto& d : desks)
    for (const auto& s : d.symbols)
      if (std::find(symbols.begin(), symbols.end(), s) == symbols.end()) symbols.push_back(s);

  try {
    // 400 days are 35 more than the replay window that `since` opens, so the window starts inside
    // the export when the source reaches back that far.
    ops.export_history(symbols, 400);
  } catch (const StopRequest& e) {
    report_log().warn("auto bektest: {}", e.what());
    return std::nullopt;
  }
  const Value specs = ops.load_specs();
  const std::string since = py::strftime(clock.utc_now() - std::chrono::days(365), "%Y-%m-%d");
  Value record = Value::object();
  record["ts"] = py::isoformat(clock.utc_now(), std::chrono::seconds(0));
  record["since"] = since;
  record["desks"] = Value::object();

  // The rules are complete before any thread starts, and the jobs only read them. `risk` is
  // required once per desk, so a configuration without desks may lack it.
  for (auto& d : desks) d.rules = ops.rules_from_desk(*d.dc, require(cfg, "risk"), 0.01);

  // One symbol's history at a time, shared by the desks that trade it; at most two runs at once.
  std::vector<std::vector<SymbolOutcome>> outcomes(desks.size());
  // Every slot exists before the threads start. Each job writes to its own slot, so no lock is
  // needed and nothing is reallocated under a running job.
  for (std::size_t i = 0; i < desks.size(); ++i) outcomes[i].resize(desks[i].symbols.size());
  for (const std::string& symbol : symbols) {
    std::vector<std::pair<std::size_t, std::size_t>> jobs;  // (desk, position in its symbols)
    for (std::size_t i = 0; i < desks.size(); ++i)
      for (std::size_t k = 0; k < desks[i].symbols.size(); ++k)
        if (desks[i].symbols[k] == symbol) jobs.emplace_back(i, k);
    // Lives for one symbol only, so its bars are released before the next symbol is loaded. Both
    // threads use it through the same pointer, so it must bear simultaneous use.
    M1Cache cache;
    auto run_job = [&](std::size_t j) {
      const auto [i, k] = jobs[j];
      SymbolOutcome& out = outcomes[i][k];
      try {
        const Value& dc = *desks[i].dc;
        const std::string strategy = py::str(require(dc, "strategy"));
        // Parameters that are absent, null or empty all become an empty object.
        const Value params =
            py::truthy(get_or(dc, "params", Value())) ? dc.at("params") : Value::object();
        out.replay =
            ops.run_symbol(symbol, strategy, params, *desks[i].rules, specs, since, &cache);
      } catch (const StopRequest&) {
        // A stop request here concerns this symbol alone; the desk goes on with its others.
        out.skipped = true;
      } catch (...) {
        // An exception that left the helper's function would end the program, so it is kept in the
        // slot instead.
        out.error = std::current_exception();
      }
    };
    // The step of this thread's loop. With five jobs the helper takes 1 and 3 and this thread 0, 2
    // and 4; with a single job no helper starts and the step stays 1.
    std::size_t next_helper = 1;
    std::thread helper;
    if (jobs.size() > 1) {
      helper = spawn_thread("bektest", [&] {
        for (std::size_t j = 1; j < jobs.size(); j += 2) run_job(j);
      });
      next_helper = 2;
    }
    for (std::size_t j = 0; j < jobs.size(); j += next_helper) run_job(j);
    // The helper uses `jobs`, `cache` and `run_job` by reference, so it must finish before they go
    // out of scope and before the errors are read.
    if (helper.joinable()) helper.join();
    // The first failure in desk order is the one rethrown, whichever thread hit it first, and the
    // remaining symbols are not replayed.
    for (const auto& [i, k] : jobs)
      if (outcomes[i][k].error) std::rethrow_exception(outcomes[i][k].error);
  }

  std::vector<std::string> warnings;
  std::vector<std::string> parts;
  // These pointers lead into `outcomes`, which must not be resized from here on.
  std::vector<const SymbolOutcome*> all_outcomes;
  for (const auto& desk_outcomes : outcomes)
    for (const auto& o : desk_outcomes) all_outcomes.push_back(&o);
  for (std::size_t i = 0; i < desks.size(); ++i) {
    const SelectedDesk& d = desks[i];
    Value sym_results = Value::object();
    std::vector<const TradeTable*> kept;
    std::vector<const SymbolOutcome*> own;
    for (std::size_t k = 0; k < d.symbols.size(); ++k) {
      const SymbolOutcome& out = outcomes[i][k];
      own.push_back(&out);
      if (out.skipped) continue;
      const TradeTable& trades = out.replay.trades;
      // An empty table bypasses `stats`, leaving zero trades, a zero result and null for the
      // factor and the win rate.
      const Value st = trades.empty() ? Value{{"trades", 0}} : ops.stats(trades);
      Value r = Value::object();
      r["trades"] = get_or(st, "trades", 0);
      r["pf"] = get_or(st, "pf", Value());
      r["pnl"] = get_or(st, "pnl", 0);
      r["win_pct"] = get_or(st, "win_pct", Value());
      sym_results[d.symbols[k]] = std::move(r);
      if (!trades.empty()) kept.push_back(&trades);
    }
    // The desk is graded on its trades merged into one table, not on an average of the symbol
    // figures.
    const Value st = kept.empty() ? Value{{"trades", 0}} : ops.stats(concat(kept));
    const std::int64_t trades = py::to_int(get_or(st, "trades", 0));
    const double pf = pf_or_zero(st);
    // The number of trades comes first: nine trades give no grade whatever the factor. From ten
    // on, 0.95 is still "SLABO" and 0.94 is "GUBI".
    const std::string verdict = trades < 10  ? "nema podataka"
                                : pf >= 1.1  ? "OK"
                                : pf >= 0.95 ? "SLABO"
                                             : "GUBI";
    Value r = Value::object();
    r["name"] = d.name;
    r["trades"] = get_or(st, "trades", 0);
    r["pf"] = get_or(st, "pf", Value());
    r["pnl"] = get_or(st, "pnl", 0);
    r["max_dd"] = get_or(st, "max_dd", Value());
    r["win_pct"] = get_or(st, "win_pct", Value());
    r["verdict"] = verdict;
    r["symbols"] = sym_results;
    if (verdict == "SLABO" || verdict == "GUBI")
      warnings.push_back(d.name + ": faktor " + pf_text(r["pf"]) + " na " +
                         span_text(span_count(shortest_span(own)), true) + " (" + verdict + ")");
    std::vector<std::string> losing;
    // Independent of the desk's verdict: a desk rated "OK" can still have a symbol with ten or
    // more trades and a factor below 0.9.
    for (const auto& [s, sr] : sym_results.items())
      if (py::to_int(sr["trades"]) >= 10 && pf_or_zero(sr) < 0.9) losing.push_back(s);
    if (!losing.empty()) {
      std::string list;
      for (std::size_t j = 0; j < losing.size(); ++j) list += (j ? ", " : "") + losing[j];
      warnings.push_back(d.name + ": gube " + list + " – razmisli da ih isključiš u podešavanjima");
    }
    parts.push_back(d.name + " faktor " + pf_text(r["pf"]) + " (" + py::str(r["trades"]) +
                    " trejdova, " + verdict + ")");
    // `r` is moved away here, so the texts above have to be built first.
    record["desks"][d.key] = std::move(r);
  }

  journal.set("autobacktest", record);
  // Below nine months as counted, the year the check is meant to cover is far from replayed.
  const SpanCount span = span_count(shortest_span(all_outcomes));
  // A span counted in days is short by definition. The month count is already rounded, so 260
  // days, 8.54 months, pass as nine.
  const bool short_of_year = !span.months || span.n < 9;
  std::string summary =
      "🧪 Mesečna provera strategije (bektest " + span_text(span, false) + " kod tvog brokera" +
      (short_of_year ? " – kraće od godinu dana, ocena je nepouzdana" : "") + "): ";
  for (std::size_t j = 0; j < parts.size(); ++j) summary += (j ? "; " : "") + parts[j];
  // Drops the leading emoji and the space after it, counted as characters and not as bytes.
  journal.add_event("system", "summary", reports_detail::drop_chars(summary, 2));
  std::string notice = summary;
  // Depends on the warnings alone, and a desk without enough data raises none.
  if (warnings.empty()) {
    notice += "\n✅ Ivica i dalje postoji.";
  } else {
    for (const auto& w : warnings) notice += "\n⚠️ " + w;
  }
  notify::send(notice);
  return record;
}

}  // namespace brontix
