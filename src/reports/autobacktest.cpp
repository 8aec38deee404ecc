// The automatic monthly backtest: every enabled desk replayed on a year of fresh history.
#include <spdlog/spdlog.h>

#include <algorithm>
#include <chrono>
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
  const Value* dc = nullptr;
  std::string name;
  std::vector<std::string> symbols;
  std::optional<Rules> rules;
};

// The outcome of one desk on one symbol.
struct SymbolOutcome {
  bool skipped = false;  // no history for the symbol
  TradeTable trades;
  std::exception_ptr error;
};

std::string pf_text(const Value& pf) { return pf.is_null() ? "None" : py::repr(pf.get<double>()); }

Value get_or(const Value& rec, const char* key, const Value& fallback) {
  auto it = rec.find(key);
  return it == rec.end() ? fallback : *it;
}

double pf_or_zero(const Value& rec) {
  auto it = rec.find("pf");
  return it == rec.end() || it->is_null() ? 0.0 : it->get<double>();
}

}  // namespace

BacktestOps default_backtest_ops() {
  BacktestOps ops;
  ops.export_history = [](const std::vector<std::string>& symbols, int days) {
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
    return run_symbol(symbol, strategy, params, rules, specs, std::nullopt, since, std::nullopt,
                      cache)
        .trades;
  };
  ops.stats = [](const TradeTable& t) { return stats(t); };
  return ops;
}

std::optional<Value> auto_backtest(Journal& journal, const Value& cfg, MT5Client& /*mt*/,
                                   const BacktestOps& ops, const Clock& clock) {
  if (!ops.export_history || !ops.load_specs || !ops.rules_from_desk || !ops.run_symbol ||
      !ops.stats) {
    report_log().warn("auto bektest nije moguć: {}", "bektester nije dostupan");
    return std::nullopt;
  }

  std::vector<SelectedDesk> desks;
  for (const auto& [key, dc] : section(cfg, {"desks"}).items()) {
    if (!dc.is_object() || !get_bool(dc, {"enabled"}, false)) continue;
    SelectedDesk d{key, &dc, get_str(dc, {"name"}, key), {}, std::nullopt};
    if (!py::truthy(d.name)) d.name = key;
    for (const Value& s : require(dc, "symbols")) d.symbols.push_back(py::str(s));
    desks.push_back(std::move(d));
  }
  std::vector<std::string> symbols;
  for (const auto& d : desks)
    for (const auto& s : d.symbols)
      if (std::find(symbols.begin(), symbols.end(), s) == symbols.end()) symbols.push_back(s);

  try {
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

  for (auto& d : desks) d.rules = ops.rules_from_desk(*d.dc, require(cfg, "risk"), 0.01);

  // One symbol's history at a time, shared by the desks that trade it; at most two runs at once.
  std::vector<std::vector<SymbolOutcome>> outcomes(desks.size());
  for (std::size_t i = 0; i < desks.size(); ++i) outcomes[i].resize(desks[i].symbols.size());
  for (const std::string& symbol : symbols) {
    std::vector<std::pair<std::size_t, std::size_t>> jobs;  // (desk, position in its symbols)
    for (std::size_t i = 0; i < desks.size(); ++i)
      for (std::size_t k = 0; k < desks[i].symbols.size(); ++k)
        if (desks[i].symbols[k] == symbol) jobs.emplace_back(i, k);
    M1Cache cache;
    auto run_job = [&](std::size_t j) {
      const auto [i, k] = jobs[j];
      SymbolOutcome& out = outcomes[i][k];
      try {
        const Value& dc = *desks[i].dc;
        const std::string strategy = py::str(require(dc, "strategy"));
        const Value params =
            py::truthy(get_or(dc, "params", Value())) ? dc.at("params") : Value::object();
        out.trades =
            ops.run_symbol(symbol, strategy, params, *desks[i].rules, specs, since, &cache);
      } catch (const StopRequest&) {
        out.skipped = true;
      } catch (...) {
        out.error = std::current_exception();
      }
    };
    std::size_t next_helper = 1;
    std::thread helper;
    if (jobs.size() > 1) {
      helper = spawn_thread("bektest", [&] {
        for (std::size_t j = 1; j < jobs.size(); j += 2) run_job(j);
      });
      next_helper = 2;
    }
    for (std::size_t j = 0; j < jobs.size(); j += next_helper) run_job(j);
    if (helper.joinable()) helper.join();
    for (const auto& [i, k] : jobs)
      if (outcomes[i][k].error) std::rethrow_exception(outcomes[i][k].error);
  }

  std::vector<std::string> warnings;
  std::vector<std::string> parts;
  for (std::size_t i = 0; i < desks.size(); ++i) {
    const SelectedDesk& d = desks[i];
    Value sym_results = Value::object();
    std::vector<const TradeTable*> kept;
    for (std::size_t k = 0; k < d.symbols.size(); ++k) {
      const SymbolOutcome& out = outcomes[i][k];
      if (out.skipped) continue;
      const Value st = out.trades.empty() ? Value{{"trades", 0}} : ops.stats(out.trades);
      Value r = Value::object();
      r["trades"] = get_or(st, "trades", 0);
      r["pf"] = get_or(st, "pf", Value());
      r["pnl"] = get_or(st, "pnl", 0);
      r["win_pct"] = get_or(st, "win_pct", Value());
      sym_results[d.symbols[k]] = std::move(r);
      if (!out.trades.empty()) kept.push_back(&out.trades);
    }
    const Value st = kept.empty() ? Value{{"trades", 0}} : ops.stats(concat(kept));
    const std::int64_t trades = py::to_int(get_or(st, "trades", 0));
    const double pf = pf_or_zero(st);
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
      warnings.push_back(d.name + ": faktor " + pf_text(r["pf"]) + " na poslednjih 12 meseci (" +
                         verdict + ")");
    std::vector<std::string> losing;
    for (const auto& [s, sr] : sym_results.items())
      if (py::to_int(sr["trades"]) >= 10 && pf_or_zero(sr) < 0.9) losing.push_back(s);
    if (!losing.empty()) {
      std::string list;
      for (std::size_t j = 0; j < losing.size(); ++j) list += (j ? ", " : "") + losing[j];
      warnings.push_back(d.name + ": gube " + list + " – razmisli da ih isključiš u podešavanjima");
    }
    parts.push_back(d.name + " faktor " + pf_text(r["pf"]) + " (" + py::str(r["trades"]) +
                    " trejdova, " + verdict + ")");
    record["desks"][d.key] = std::move(r);
  }

  journal.set("autobacktest", record);
  std::string summary = "🧪 Mesečna provera strategije (bektest 12 meseci kod tvog brokera): ";
  for (std::size_t j = 0; j < parts.size(); ++j) summary += (j ? "; " : "") + parts[j];
  journal.add_event("system", "summary", reports_detail::drop_chars(summary, 2));
  std::string notice = summary;
  if (warnings.empty()) {
    notice += "\n✅ Ivica i dalje postoji.";
  } else {
    for (const auto& w : warnings) notice += "\n⚠️ " + w;
  }
  notify::send(notice);
  return record;
}

}  // namespace brontix
