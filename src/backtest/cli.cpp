// The backtest command line: options, jobs, parallel runs, reports in order.
#include "backtest/cli.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <memory>
#include <optional>
#include <thread>

#include "backtest/files.h"
#include "backtest/options.h"
#include "backtest/run_guarded.h"
#include "backtest/runner.h"
#include "backtest/stats.h"
#include "core/config_load.h"
#include "core/errors.h"
#include "core/py.h"

namespace brontix {

namespace fs = std::filesystem;

namespace {

// Python's plain text of a record value: integers without a point, reals shortest round-trip.
std::string plain(const Value& v) { return py::str(v); }

std::string hour_table(const std::vector<HourRow>& rows) {
  std::vector<std::string> idx, n, pnl, r;
  for (const HourRow& h : rows) {
    idx.push_back(std::to_string(h.hour));
    n.push_back(std::to_string(h.n));
    pnl.push_back(py::fixed(h.pnl, 2));
    r.push_back(py::fixed(h.avg_r, 3));
  }
  std::size_t w0 = std::string("entry_time").size();
  for (const auto& s : idx) w0 = std::max(w0, s.size());
  auto width = [](const std::string& name, const std::vector<std::string>& vals) {
    std::size_t w = name.size();
    for (const auto& s : vals) w = std::max(w, s.size());
    return w;
  };
  const std::size_t wn = width("n", n), wp = width("pnl", pnl), wr = width("avg_r", r);
  auto rj = [](const std::string& s, std::size_t w) { return std::string(w - s.size(), ' ') + s; };
  auto lj = [](const std::string& s, std::size_t w) { return s + std::string(w - s.size(), ' '); };
  std::string out = std::string(w0, ' ') + "  " + rj("n", wn) + "  " + rj("pnl", wp) + "  " +
                    rj("avg_r", wr) + "\n";
  out += lj("entry_time", w0 + 6 + wn + wp + wr) + "\n";
  for (std::size_t i = 0; i < rows.size(); ++i)
    out +=
        lj(idx[i], w0) + "  " + rj(n[i], wn) + "  " + rj(pnl[i], wp) + "  " + rj(r[i], wr) + "\n";
  return out;
}

double number_option(const OptionParser& p, const OptionParser::Result& r, const std::string& name,
                     double dflt, bool positive, std::ostream& err) {
  const auto v = r.get(name);
  if (!v) return dflt;
  const auto f = py::try_float(*v);
  if (!f) p.error("argument --" + name + ": invalid float value", err);
  if (!std::isfinite(*f) || (positive ? *f <= 0 : *f < 0))
    p.error("argument --" + name +
                (positive ? ": must be a finite number above 0"
                          : ": must be a finite number, 0 or above"),
            err);
  return *f;
}

struct Job {
  std::string key;
  Value desk;
};

// One job ready to run: its parameters, rules and symbols, or the error that stopped it.
struct JobPlan {
  std::string key, name, strategy;
  Value params;
  Rules rules;
  std::vector<std::string> symbols;
  std::exception_ptr error;
};

struct Task {
  std::size_t job, sym;
  SymbolRun result;
  std::exception_ptr error;
};

const char* kNote =
    "Napomena: bektest je bez AI pregleda, sa {lot} i spredom iz istorije; swap nije uračunat. "
    "Prošlost ne garantuje budućnost – ovo služi da se izbegnu strategije koje gube već na "
    "papiru.";

}  // namespace

Value report(const std::string& label, const TradeTable& tr, double equity, bool hours,
             std::ostream& out) {
  const Value s = stats(tr, equity);
  out << "\n=== " << label << "\n";
  if (s.at("trades").get<std::int64_t>() == 0) {
    out << "  nema trejdova u ovom periodu\n";
    return s;
  }
  const std::string eq = py::fixed(equity, 0);
  out << "  trejdova: " << plain(s["trades"]) << "  (" << py::fixed(s["per_day"].get<double>(), 2)
      << " dnevno, prosek drži " << py::fixed(s["avg_hold_min"].get<double>() / 60, 1)
      << " h)   period: " << plain(s["days"]) << " dana\n";
  out << "  uspeh: " << plain(s["win_pct"]) << "%   faktor profita: " << plain(s["pf"])
      << "   prosek po trejdu: " << py::signed_fixed(s["expectancy"].get<double>(), 2) << "$  ("
      << py::signed_fixed(s["avg_r"].get<double>(), 3) << " R)\n";
  out << "  ukupno: " << py::signed_fixed(s["pnl"].get<double>(), 2)
      << "$   mesečno: " << py::signed_fixed(s["pnl_per_month"].get<double>(), 2)
      << "$   max pad: " << py::fixed(s["max_dd"].get<double>(), 2) << "$ ("
      << plain(s["max_dd_pct"]) << "% od " << eq << "$)\n";
  out << "  najduži niz gubitaka: " << plain(s["worst_streak"])
      << "   Sharpe (dnevni): " << plain(s["sharpe"]) << "   izlazi: " << py::str(s["reasons"])
      << "\n";
  double risk = 0.0;
  for (const Trade& t : tr.rows) risk += t.risk_usd;
  risk /= static_cast<double>(tr.size());
  out << "  prosečan rizik po trejdu (SL × lot): " << py::fixed(risk, 2)
      << "$ = " << py::fixed(risk / equity * 100, 1) << "% od " << eq << "$\n";
  out << "  po mesecima: " << py::str(by_month(tr)) << "\n";
  if (hours) out << hour_table(by_hour(tr));
  return s;
}

int backtest_main(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  OptionParser p("backtest", "brontix bektest");
  using K = OptionParser::Kind;
  p.add("desk", K::value, "DESK");
  p.add("all", K::flag);
  p.add("strategy", K::value, "STRATEGY");
  p.add("symbol", K::value, "SYMBOL");
  p.add("params", K::value, "PARAMS", "npr. \"n=24,sl_atr=2.5,tp_atr=8\"");
  p.add("csv", K::value, "CSV");
  p.add("from", K::value, "START");
  p.add("to", K::value, "END");
  p.add("volume", K::value, "VOLUME");
  p.add("equity", K::value, "EQUITY");
  p.add("hours", K::flag, "", "rezultat po satu ulaza");
  p.add("save", K::flag, "", "sačuvaj trejdove u data/backtest_<ime>.csv");
  p.add("risk-pct", K::value, "RISK_PCT",
        "veličina pozicije po riziku: % od --equity po trejdu (umesto --volume)");
  p.add("guard", K::value, "GUARD",
        "ZAŠTITA PROFITA u $: \"on=100,keep=20,step=300,exit=0\" (isto što i podešavanja)");
  return run_guarded(out, err, [&]() -> int {
    const OptionParser::Result o = p.parse(args, out, err);
    const double volume = number_option(p, o, "volume", 0.01, true, err);
    const double equity = number_option(p, o, "equity", 200.0, true, err);
    const double risk_pct = number_option(p, o, "risk-pct", 0.0, false, err);
    std::optional<GuardRule> guard;
    if (const auto g = o.get("guard"); g && !g->empty()) {
      const Value gp = parse_params(*g);
      GuardRule gr;
      auto take = [&](const char* k, double dflt) {
        if (!gp.contains(k)) return dflt;
        const Value& v = gp.at(k);
        if (!v.is_number() || !std::isfinite(v.get<double>()))
          p.error(std::string("argument --guard: ") + k + " must be a finite number", err);
        return v.get<double>();
      };
      gr.on_usd = take("on", 100);
      gr.keep_usd = take("keep", 20);
      gr.step_usd = take("step", 300);
      gr.exit_usd = take("exit", 0);
      guard = gr;
    }
    const bool all = o.flag("all"), hours = o.flag("hours"), save = o.flag("save");
    const auto desk_opt = o.get("desk"), strat_opt = o.get("strategy"), sym_opt = o.get("symbol");
    const auto params_opt = o.get("params"), csv = o.get("csv"), start = o.get("from"),
               end = o.get("to");

    const Value cfg = load_config(backtest_root() / "config.yaml");
    if (!cfg.is_object() || !cfg.contains("risk")) throw KeyError("risk");
    const Value& rc = cfg.at("risk");
    const Value specs = load_specs();
    const Value desks =
        cfg.contains("desks") && cfg.at("desks").is_object() ? cfg.at("desks") : Value::object();

    std::vector<Job> jobs;
    if (all) {
      for (auto it = desks.begin(); it != desks.end(); ++it)
        if (it.value().is_object() && it.value().contains("enabled") &&
            py::truthy(it.value().at("enabled")))
          jobs.push_back({it.key(), it.value()});
    } else if (desk_opt) {
      if (!desks.contains(*desk_opt)) throw KeyError(*desk_opt);
      jobs.push_back({*desk_opt, desks.at(*desk_opt)});
    } else if (strat_opt) {
      Value d = Value::object();
      d["strategy"] = *strat_opt;
      d["params"] = parse_params(params_opt);
      d["symbols"] = Value::array({sym_opt.value_or("EURUSD")});
      d["sessions"] = Value::array({Value::array({0, 24})});
      d["max_hold_min"] = 4320;
      d["trail"] = nullptr;
      d["max_trades_per_day"] = 100;
      jobs.push_back({*strat_opt, d});
    } else {
      p.error("daj --desk, --all ili --strategy", err);
    }

    // Plans, in order; the first job that cannot be planned ends the list.
    std::vector<JobPlan> plans;
    for (const Job& j : jobs) {
      JobPlan jp;
      jp.key = j.key;
      try {
        const Value& d = j.desk;
        jp.name = d.contains("name") ? py::str(d.at("name")) : j.key;
        if (!d.contains("strategy")) throw KeyError("strategy");
        jp.strategy = py::str(d.at("strategy"));
        jp.params =
            d.contains("params") && py::truthy(d.at("params")) ? d.at("params") : Value::object();
        if (!jp.params.is_object()) throw TypeError("params: očekivano mapiranje");
        const Value over = parse_params(params_opt);
        for (auto it = over.begin(); it != over.end(); ++it) jp.params[it.key()] = it.value();
        jp.rules = rules_from_desk(d, rc, volume);
        if (risk_pct != 0) {
          jp.rules.sizing = "risk";
          jp.rules.risk_usd = equity * risk_pct / 100;
          jp.rules.max_volume = rc.contains("max_volume") ? py::to_float(rc.at("max_volume")) : 5.0;
        }
        jp.rules.guard = guard;
        if (sym_opt) {
          jp.symbols = {*sym_opt};
        } else {
          if (!d.contains("symbols")) throw KeyError("symbols");
          for (const Value& s : d.at("symbols")) jp.symbols.push_back(py::str(s));
        }
        if (save && !plain_name("backtest_" + jp.key + ".csv"))
          throw ValueError("ključ posla nije ispravno ime fajla");
      } catch (...) {
        jp.error = std::current_exception();
        plans.push_back(std::move(jp));
        break;
      }
      plans.push_back(std::move(jp));
    }

    // Every (job, symbol) run on a pool of threads; the files are parsed once.
    std::vector<Task> tasks;
    for (std::size_t j = 0; j < plans.size(); ++j)
      if (!plans[j].error)
        for (std::size_t s = 0; s < plans[j].symbols.size(); ++s) tasks.push_back({j, s, {}, {}});
    M1Cache cache;
    std::atomic<std::size_t> next{0};
    auto worker = [&] {
      for (std::size_t i; (i = next.fetch_add(1)) < tasks.size();) {
        Task& t = tasks[i];
        const JobPlan& jp = plans[t.job];
        try {
          t.result = run_symbol(jp.symbols[t.sym], jp.strategy, jp.params, jp.rules, specs, csv,
                                start, end, &cache);
        } catch (...) {
          t.error = std::current_exception();
        }
      }
    };
    const std::size_t nthreads =
        std::min<std::size_t>(tasks.size(), std::max(1u, std::thread::hardware_concurrency()));
    std::vector<std::thread> pool;
    for (std::size_t i = 1; i < nthreads; ++i) pool.emplace_back(worker);
    worker();
    for (auto& th : pool) th.join();

    // Reports in order.
    std::vector<TradeTable> run_list;
    std::size_t ti = 0;
    for (JobPlan& jp : plans) {
      if (jp.error) std::rethrow_exception(jp.error);
      std::vector<TradeTable> desk_list;
      for (std::size_t s = 0; s < jp.symbols.size(); ++s, ++ti) {
        Task& t = tasks[ti];
        if (t.error) std::rethrow_exception(t.error);
        TradeTable tr = std::move(t.result.trades);
        if (!tr.empty()) {
          tr.add_column("desk");
          for (Trade& x : tr.rows) x.desk = jp.key;
        }
        const std::string label =
            jp.name + " / " + jp.symbols[s] + " / " + jp.strategy + " " + py::str(jp.params);
        report(label, tr, equity, hours, out);
        if (!tr.empty() && t.result.conversion == MoneyConversion::tick_value)
          out << "  dobit u " << t.result.currency
              << " preračunata u $ po tick_value/tick_size iz specs.json\n";
        else if (!tr.empty() && t.result.conversion == MoneyConversion::exit_price)
          out << "  dobit u " << t.result.currency << " preračunata u $ deljenjem izlaznom cenom\n";
        desk_list.push_back(std::move(tr));
      }
      std::vector<const TradeTable*> ptrs;
      for (const TradeTable& t : desk_list) ptrs.push_back(&t);
      if (jp.symbols.size() > 1)
        report(jp.name + " / SVI SIMBOLI", concat(ptrs), equity, false, out);
      const TradeTable joined = concat(ptrs);
      if (save && !joined.empty()) {
        const fs::path file = backtest_root() / "data" / ("backtest_" + jp.key + ".csv");
        fs::create_directories(file.parent_path());
        write_file_atomic(file, trades_csv(joined));
        out << "  trejdovi sačuvani: " << file.string() << "\n";
      }
      for (TradeTable& t : desk_list) run_list.push_back(std::move(t));
    }
    if (all) {
      std::vector<const TradeTable*> ptrs;
      bool any = false;
      for (const TradeTable& t : run_list) {
        ptrs.push_back(&t);
        any = any || !t.empty();
      }
      if (any) {
        if (!rc.contains("daily_loss_limit_pct")) throw KeyError("daily_loss_limit_pct");
        const Value& dl = rc.at("daily_loss_limit_pct");
        std::optional<double> stop;
        if (!dl.is_null()) stop = py::to_float(dl);
        std::optional<std::int64_t> losses = 3;
        if (rc.contains("consecutive_losses_pause")) {
          const Value& v = rc.at("consecutive_losses_pause");
          losses = v.is_null() ? std::nullopt : std::optional(py::to_int(v));
        }
        const std::int64_t pause = rc.contains("pause_after_streak_min")
                                       ? py::to_int(rc.at("pause_after_streak_min"))
                                       : 120;
        report("ZAJEDNIČKI NALOG (sa dnevnim stopom i pauzom posle niza gubitaka)",
               portfolio(ptrs, equity, stop, losses, pause), equity, false, out);
      }
    }
    std::string note = kNote;
    const std::string lot =
        risk_pct != 0 ? std::string("lotom po riziku") : py::repr(volume) + " lota";
    note.replace(note.find("{lot}"), 5, lot);
    out << "\n" << note << "\n";
    out.flush();
    return 0;
  });
}

}  // namespace brontix
