// The backtest command line: options, jobs, parallel runs, reports in order.
#include "backtest/cli.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <numeric>
#include <optional>
#include <sstream>
#include <thread>

#include "backtest/files.h"
#include "backtest/options.h"
#include "backtest/run_guarded.h"
#include "backtest/runner.h"
#include "backtest/stats.h"
#include "core/config_load.h"
#include "core/errors.h"
#include "core/py.h"
#include "strategies/registry.h"
#include "strategies/timeframes.h"

namespace brontix {

namespace fs = std::filesystem;

namespace {

// Python's plain text of a record value: integers without a point, reals shortest round-trip.
std::string plain(const Value& v) { return py::str(v); }

// Turns the numbers into text cells first, because a column's width is known only once its longest
// cell is. The header and the rows are then padded to those widths, with two spaces between
// columns.
std::string hour_table(const std::vector<HourRow>& rows) {
  std::vector<std::string> idx, n, pnl, r;
  for (const HourRow& h : rows) {
    idx.push_back(std::to_string(h.hour));
    n.push_back(std::to_string(h.n));
    pnl.push_back(py::fixed(h.pnl, 2));
    r.push_back(py::fixed(h.avg_r, 3));
  }
  // The index column starts at 10, the length of "entry_time", so one- and two-digit hours never
  // widen it.
  std::size_t w0 = std::string("entry_time").size();
  for (const auto& s : idx) w0 = std::max(w0, s.size());
  auto width = [](const std::string& name, const std::vector<std::string>& vals) {
    std::size_t w = name.size();
    for (const auto& s : vals) w = std::max(w, s.size());
    return w;
  };
  const std::size_t wn = width("n", n), wp = width("pnl", pnl), wr = width("avg_r", r);
  // Both helpers subtract unsigned sizes, so w must be at least s.size(); a smaller w would wrap
  // to a huge count. The widths measured above include the header names and the cells, which keeps
  // this true.
  auto rj = [](const std::string& s, std::size_t w) { return std::string(w - s.size(), ' ') + s; };
  auto lj = [](const std::string& s, std::size_t w) { return s + std::string(w - s.size(), ' '); };
  std::string out = std::string(w0, ' ') + "  " + rj("n", wn) + "  " + rj("pnl", wp) + "  " +
                    rj("avg_r", wr) + "\n";
  // The 6 stands for the three two-space gaps, so this line is as long as a data row: widths 10,
  // 2, 5 and 5 give 10 + 6 + 12 = 28.
  out += lj("entry_time", w0 + 6 + wn + wp + wr) + "\n";
  for (std::size_t i = 0; i < rows.size(); ++i)
    out +=
        lj(idx[i], w0) + "  " + rj(n[i], wn) + "  " + rj(pnl[i], wp) + "  " + rj(r[i], wr) + "\n";
  return out;
}

// A missing option returns dflt unchecked. The lines after p.error read *f, so they rely on
// error() not returning. `positive` decides about zero: --volume 0 is refused, while --risk-pct 0
// passes and leaves risk sizing off.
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

// The key is the desk's key in the configuration or, for --strategy, the strategy's name. It later
// fills the trades' desk column and the saved file's name.
struct Job {
  std::string key;
  Value desk;
};

// One job ready to run: its parameters, rules and symbols, or the error that stopped it.
struct JobPlan {
  // Reports print `name`, files and the desk column use `key`; a desk without a name prints its
  // key.
  std::string key, name, strategy;
  Value params;
  Rules rules;
  std::vector<std::string> symbols;
  // When set, the job gets no runs, and the printer rethrows the error on reaching the job.
  std::exception_ptr error;
};

// One (job, symbol) run: its trade table (with the desk column) and its report text.
struct Task {
  // Indexes into the plan list and into that plan's symbols.
  std::size_t job = 0, sym = 0;
  TradeTable trades;
  std::string text;
  std::exception_ptr error;
};

// What the printer takes from one job: its runs' place in the task list, the combined report
// text, the saved-trades text, and whether all of it is ready.
struct JobRun {
  // A job's runs lie next to each other in the task list, so symbol k of the job is task first +
  // k.
  std::size_t first = 0;
  // Runs not finished yet. The worker that takes it from 1 to 0 closes the job.
  std::atomic<std::size_t> left{0};
  // An empty csv means there is no file to write.
  std::string text, csv;
  std::exception_ptr error;
  bool done = false;  // guarded by the printer's mutex
};

// The cores this process may run on.
std::size_t usable_cores() {
  // The affinity mask can be smaller than the machine, for example under taskset, and a pool sized
  // by the machine would then crowd the permitted cores.
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
    return static_cast<std::size_t>(CPU_COUNT(&set));
  // hardware_concurrency() may return 0 when the count is unknown; the floor of 1 keeps at least
  // one worker.
  return std::max(1u, std::thread::hardware_concurrency());
}

// "{lot}" is replaced when the note is printed. The placeholder has to stay in the text: without
// it find() gives npos and replace() throws.
const char* kNote =
    "Napomena: bektest je bez AI pregleda, sa {lot} i spredom iz istorije; swap nije uračunat. "
    "Prošlost ne garantuje budućnost – ovo služi da se izbegnu strategije koje gube već na "
    "papiru.";

}  // namespace

// A table without trades returns after one line, before the average below divides by the row
// count. `equity` is a divisor too and must be above 0, which the option check ensures for the
// command.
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
  // Mean risk per trade, also shown as a share of the equity: trades risking 4$ and 8$ average 6$,
  // which is 3.0% of 200$.
  double risk = 0.0;
  for (const Trade& t : tr.rows) risk += t.risk_usd;
  risk /= static_cast<double>(tr.size());
  out << "  prosečan rizik po trejdu (SL × lot): " << py::fixed(risk, 2)
      << "$ = " << py::fixed(risk / equity * 100, 1) << "% od " << eq << "$\n";
  out << "  po mesecima: " << py::str(by_month(tr)) << "\n";
  if (hours) out << hour_table(by_hour(tr));
  return s;
}

// Works in stages: options, configuration, jobs, plans, then runs on a thread pool while this
// thread prints. Options are checked before the configuration is read, so a bad number is reported
// even when config.yaml is missing.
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
  // Parsing is inside the guarded call as well, so option errors and exceptions from the later
  // stages both end as an exit status instead of leaving backtest_main.
  return run_guarded(out, err, [&]() -> int {
    const OptionParser::Result o = p.parse(args, out, err);
    const double volume = number_option(p, o, "volume", 0.01, true, err);
    const double equity = number_option(p, o, "equity", 200.0, true, err);
    const double risk_pct = number_option(p, o, "risk-pct", 0.0, false, err);
    std::optional<GuardRule> guard;
    // An empty --guard counts as not given. Otherwise missing keys take the defaults below:
    // "on=50" gives on 50, keep 20, step 300 and exit 0.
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
    // Checked up front because the desk rules and the joint account both read this section.
    if (!cfg.is_object() || !cfg.contains("risk")) throw KeyError("risk");
    const Value& rc = cfg.at("risk");
    const Value specs = load_specs();
    // A missing or malformed desks section counts as empty: --all then has no jobs, and --desk
    // fails with a KeyError.
    const Value desks =
        cfg.contains("desks") && cfg.at("desks").is_object() ? cfg.at("desks") : Value::object();

    std::vector<Job> jobs;
    // The order of these branches is the precedence: --all wins over --desk, and --desk over
    // --strategy. Desks keep their configuration order, which becomes the print order.
    if (all) {
      for (auto it = desks.begin(); it != desks.end(); ++it)
        if (it.value().is_object() && it.value().contains("enabled") &&
            py::truthy(it.value().at("enabled")))
          jobs.push_back({it.key(), it.value()});
    } else if (desk_opt) {
      // `enabled` is not looked at here, so a disabled desk can still be tested by name.
      if (!desks.contains(*desk_opt)) throw KeyError(*desk_opt);
      jobs.push_back({*desk_opt, desks.at(*desk_opt)});
    } else if (strat_opt) {
      // Builds a desk on the fly so the planning below needs no special case: one symbol, a
      // session from 0 to 24, a hold of at most 4320 minutes (three days) and 100 trades a day.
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
    // A planning error is stored, not thrown, so that earlier jobs still run and print. The loop
    // stops there because the printer would not get past that job.
    for (const Job& j : jobs) {
      JobPlan jp;
      jp.key = j.key;
      try {
        const Value& d = j.desk;
        jp.name = d.contains("name") ? py::str(d.at("name")) : j.key;
        if (!d.contains("strategy")) throw KeyError("strategy");
        jp.strategy = py::str(d.at("strategy"));
        // A null or empty params entry becomes an empty mapping; any other value that is not a
        // mapping is an error.
        jp.params =
            d.contains("params") && py::truthy(d.at("params")) ? d.at("params") : Value::object();
        if (!jp.params.is_object()) throw TypeError("params: očekivano mapiranje");
        // --params overrides key by key: max_range_atr=40 replaces a desk's 60 and leaves its
        // other parameters alone.
        const Value over = parse_params(params_opt);
        for (auto it = over.begin(); it != over.end(); ++it) jp.params[it.key()] = it.value();
        jp.rules = rules_from_desk(d, rc, volume);
        // Risk sizing replaces the fixed lot: 1.5% of 400$ gives 400 * 1.5 / 100 = 6$ per trade.
        // The volume limit comes from the risk section, or is 5.0 when that has none.
        if (risk_pct != 0) {
          jp.rules.sizing = "risk";
          jp.rules.risk_usd = equity * risk_pct / 100;
          jp.rules.max_volume = rc.contains("max_volume") ? py::to_float(rc.at("max_volume")) : 5.0;
        }
        jp.rules.guard = guard;
        // --symbol replaces the desk's list, so a desk without `symbols` is accepted in that case.
        if (sym_opt) {
          jp.symbols = {*sym_opt};
        } else {
          if (!d.contains("symbols")) throw KeyError("symbols");
          for (const Value& s : d.at("symbols")) jp.symbols.push_back(py::str(s));
        }
        // The key becomes part of a file name, so it is checked while planning, before the job's
        // runs are spent on a result that could not be saved.
        if (save && !plain_name("backtest_" + jp.key + ".csv"))
          throw ValueError("ključ posla nije ispravno ime fajla");
      } catch (...) {
        jp.error = std::current_exception();
        plans.push_back(std::move(jp));
        break;
      }
      plans.push_back(std::move(jp));
    }

    // Every (job, symbol) runs on a pool of threads, in job order: each file is parsed once,
    // each window resampled once per timeframe, and each run writes its own report text. The
    // last run of a job adds the job's combined report (and its saved-trades text); this thread
    // prints the jobs in order as they complete and saves their files.
    std::vector<Task> tasks;
    // Created at its final size because JobRun holds an atomic and cannot be moved, so this vector
    // cannot grow.
    std::vector<JobRun> job_runs(plans.size());
    for (std::size_t j = 0; j < plans.size(); ++j) {
      // Jobs with two symbols and one symbol get first 0 and 2, and left 2 and 1. The task list is
      // complete before the pool starts, so references into it stay valid in the workers.
      job_runs[j].first = tasks.size();
      if (!plans[j].error)
        for (std::size_t s = 0; s < plans[j].symbols.size(); ++s)
          tasks.push_back({j, s, {}, {}, {}});
      job_runs[j].left = tasks.size() - job_runs[j].first;
      job_runs[j].done = job_runs[j].left == 0;  // nothing to run: nothing to wait for
    }
    // The caches pay only when runs share a file: a single run loads its table whole in one pass
    // and builds its own frames.
    M1Cache cache;
    FramesCache frames;
    const bool share = tasks.size() > 1;
    std::mutex done_m;
    std::condition_variable done_cv;
    std::atomic<bool> cancel{false};
    std::atomic<std::size_t> next{0};
    // Called by the worker that ended the job's last run, so the job's tasks are no longer being
    // written and are read here without a lock.
    auto finish_job = [&](std::size_t j) {
      const JobPlan& jp = plans[j];
      JobRun& jr = job_runs[j];
      std::vector<const TradeTable*> ptrs;
      bool failed = false;
      for (std::size_t k = 0; k < jp.symbols.size(); ++k) {
        failed = failed || tasks[jr.first + k].error;
        ptrs.push_back(&tasks[jr.first + k].trades);
      }
      if (failed) return;  // the printer stops at the failed run
      try {
        std::ostringstream text;
        // A single symbol gets no combined report, as it would repeat the symbol's own; the joined
        // table is still needed for --save.
        if (jp.symbols.size() > 1 || save) {
          const TradeTable joined = concat(ptrs);
          if (jp.symbols.size() > 1)
            report(jp.name + " / SVI SIMBOLI", joined, equity, false, text);
          // A job without trades leaves csv empty and writes no file.
          if (save && !joined.empty()) jr.csv = trades_csv(joined);
        }
        jr.text = text.str();
      } catch (...) {
        // Kept for the printer: an exception leaving a pool thread would end the process.
        jr.error = std::current_exception();
      }
    };
    // Longest runs first (the ones on the shortest bars), so no long run starts last; the
    // printer still prints in job order.
    std::vector<std::size_t> order(tasks.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    // Bar length in minutes, sorted ascending, so 5-minute runs start before 60-minute ones. An
    // unknown strategy or timeframe gives 0 and goes first.
    auto cost = [&](std::size_t i) {
      const StrategyEntry* e = STRATEGIES.find(plans[tasks[i].job].strategy);
      const auto minutes = e ? find_tf_minutes(e->entry_tf) : std::nullopt;
      return minutes ? *minutes : 0;
    };
    // Stable, so runs with equal bar lengths keep their job order.
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return cost(a) < cost(b); });
    auto worker = [&] {
      // fetch_add hands each position to one worker, and a position past the end stops the loop.
      // `cancel` is tested between runs only, so a run already started is finished.
      for (std::size_t n; !cancel && (n = next.fetch_add(1)) < tasks.size();) {
        Task& t = tasks[order[n]];
        const JobPlan& jp = plans[t.job];
        try {
          const std::string& symbol = jp.symbols[t.sym];
          SymbolRun res =
              run_on_bars(symbol, jp.strategy, jp.params, jp.rules,
                          symbol_bars(symbol, specs, csv, start, end, share ? &cache : nullptr),
                          share ? &frames : nullptr);
          t.trades = std::move(res.trades);
          // Empty tables get no desk column and are left as they are.
          if (!t.trades.empty()) {
            t.trades.add_column("desk");
            for (Trade& x : t.trades.rows) x.desk = jp.key;
          }
          std::ostringstream text;
          report(jp.name + " / " + symbol + " / " + jp.strategy + " " + py::str(jp.params),
                 t.trades, equity, hours, text);
          // The conversion line appears only with trades, and tells how profit in another currency
          // became dollars: by the tick value from the specs or by dividing by the exit price.
          if (!t.trades.empty() && res.conversion == MoneyConversion::tick_value)
            text << "  dobit u " << res.currency
                 << " preračunata u $ po tick_value/tick_size iz specs.json\n";
          else if (!t.trades.empty() && res.conversion == MoneyConversion::exit_price)
            text << "  dobit u " << res.currency << " preračunata u $ deljenjem izlaznom cenom\n";
          t.text = text.str();
        } catch (...) {
          t.error = std::current_exception();
        }
        // fetch_sub returns the value before the subtraction, so 1 marks the last run. Failed runs
        // are counted too; otherwise the printer would wait forever for their job.
        if (job_runs[t.job].left.fetch_sub(1) == 1) {
          // The combined text has to be complete before `done` is set, since the printer reads it
          // right after waking. Setting `done` under the mutex keeps the wake-up from slipping
          // between the printer's test and its wait.
          finish_job(t.job);
          std::lock_guard lk(done_m);
          job_runs[t.job].done = true;
          done_cv.notify_all();
        }
      }
    };
    // Declared after the tasks, caches and mutex that the workers use. The guard below is
    // destroyed first and joins the threads while those still exist; destroying an unjoined thread
    // would terminate the process.
    std::vector<std::thread> pool;
    // Ends the pool on every way out of this function: a failure printed below stops the runs
    // that have not started.
    struct PoolGuard {
      std::vector<std::thread>& pool;
      std::atomic<bool>& cancel;
      ~PoolGuard() {
        // Set before joining, or the joins would wait for the runs still in the queue.
        cancel = true;
        for (auto& th : pool) th.join();
      }
    } pool_guard{pool, cancel};
    // No more threads than runs: two runs on eight cores start two threads, and no runs start
    // none.
    const std::size_t nthreads = std::min(tasks.size(), usable_cores());
    for (std::size_t i = 0; i < nthreads; ++i) pool.emplace_back(worker);

    // Reports in order.
    std::vector<TradeTable> run_list;
    for (std::size_t j = 0; j < plans.size(); ++j) {
      JobPlan& jp = plans[j];
      JobRun& jr = job_runs[j];
      // Thrown at the job's place in the order, after the reports of the jobs before it.
      if (jp.error) std::rethrow_exception(jp.error);
      {
        std::unique_lock lk(done_m);
        done_cv.wait(lk, [&] { return jr.done; });
      }
      for (std::size_t k = 0; k < jp.symbols.size(); ++k) {
        Task& t = tasks[jr.first + k];
        // Symbols ahead of the failed one have already been printed. The combined report and the
        // file are not reached.
        if (t.error) std::rethrow_exception(t.error);
        out << t.text;
      }
      if (jr.error) std::rethrow_exception(jr.error);
      out << jr.text;
      if (!jr.csv.empty()) {
        const fs::path file = backtest_root() / "data" / ("backtest_" + jp.key + ".csv");
        // The data folder may not exist yet, for example when --csv reads the bars from elsewhere.
        fs::create_directories(file.parent_path());
        write_file_atomic(file, jr.csv);
        out << "  trejdovi sačuvani: " << file.string() << "\n";
      }
      // Shows a finished job at once while later ones are still running.
      out.flush();
      // Moving the trades out is possible only now: the combined report was built from pointers to
      // these tables.
      for (std::size_t k = 0; k < jp.symbols.size(); ++k)
        run_list.push_back(std::move(tasks[jr.first + k].trades));
    }
    if (all) {
      // Pointers into run_list are taken once it has stopped growing, since a push_back could move
      // its elements.
      std::vector<const TradeTable*> ptrs;
      bool any = false;
      for (const TradeTable& t : run_list) {
        ptrs.push_back(&t);
        any = any || !t.empty();
      }
      // Without a single trade the joint account is skipped, and the daily limit is then not
      // required in the configuration.
      if (any) {
        // The key must be present, but a null value is accepted and means no daily stop.
        if (!rc.contains("daily_loss_limit_pct")) throw KeyError("daily_loss_limit_pct");
        const Value& dl = rc.at("daily_loss_limit_pct");
        std::optional<double> stop;
        if (!dl.is_null()) stop = py::to_float(dl);
        // A missing key means 3 losses in a row; an explicit null passes no limit.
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
    // repr gives the volume in its shortest form, so 0.01 reads "0.01 lota".
    const std::string lot =
        risk_pct != 0 ? std::string("lotom po riziku") : py::repr(volume) + " lota";
    // 5 is the length of "{lot}".
    note.replace(note.find("{lot}"), 5, lot);
    out << "\n" << note << "\n";
    out.flush();
    return 0;
  });
}

}  // namespace brontix
