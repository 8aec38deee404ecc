// The history export from the terminal.
#include "backtest/history_export.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <unordered_set>

#include "backtest/files.h"
#include "backtest/history.h"
#include "backtest/options.h"
#include "backtest/run_guarded.h"
#include "backtest/runner.h"
#include "broker/mt5_client.h"
#include "broker/sim/backend.h"
#include "broker/terminal_api.h"
#include "core/config_load.h"
#include "core/errors.h"
#include "core/py.h"

namespace brontix {

namespace fs = std::filesystem;

// Copies recent minute bars and contract data of a list of symbols from the terminal into CSV
// files and one specs.json. The command-line entry builds the symbol list, installs a backend when
// there is none and calls the exporter, which takes one symbol through name lookup, symbol record,
// bar windows, deduplication, sorting and writing before it starts the next. A backend must be in
// place before the exporter runs. specs.json comes after the last symbol, so an exception midway
// leaves the CSV files already written but no new specs.json.
void export_history(const std::vector<std::string>& symbols, int days, std::ostream& out,
                    const Clock& clock) {
  if (!backend())
    throw StopRequest(
        "MetaTrader5 paket postoji samo na Windowsu (podesi mt5.backend: sim u config.yaml).");
  MT5Client mt(0, clock);
  mt.connect();
  const fs::path hist = history_dir();
  fs::create_directories(hist);
  // The end is read once, so a long export asks for the same period for each symbol.
  const UtcTime end = clock.utc_now();
  const UtcTime start = end - std::chrono::days(days);
  Value specs = Value::object();
  for (const std::string& sym : symbols) {
    const std::optional<std::string> name = mt.resolve_symbol(sym);
    if (!name) {
      out << sym << ": nema kod brokera – preskačem\n";
      continue;
    }
    std::optional<SymbolInfo> info;
    {
      std::lock_guard lk(terminal_lock());
      if (auto api = backend()) info = api->symbol_info(*name);
    }
    if (!info) throw std::runtime_error(sym + ": terminal nije dao podatke o simbolu");
    Value e = Value::object();
    e["name"] = *name;
    e["digits"] = info->digits;
    e["point"] = info->point;
    e["contract"] = info->trade_contract_size;
    e["tick_value"] = info->trade_tick_value;
    e["tick_size"] = info->trade_tick_size;
    e["volume_min"] = info->volume_min;
    e["volume_step"] = info->volume_step;
    e["currency_profit"] = info->currency_profit;
    e["currency_base"] = info->currency_base;
    // Stored before the bars are fetched: a symbol without history still gets its entry in
    // specs.json.
    specs[sym] = std::move(e);

    std::vector<TerminalRate> bars;
    // With 50 days the windows are 20, 20 and 10 days long. With zero or negative days the loop
    // body does not run and the symbol is reported as having no history.
    for (UtcTime t0 = start; t0 < end;) {
      const UtcTime t1 = std::min(end, t0 + std::chrono::days(20));
      std::optional<std::vector<TerminalRate>> got;
      {
        // The lock is held for one request at a time, so other users of the terminal can get in
        // between two windows.
        std::lock_guard lk(terminal_lock());
        if (auto api = backend()) got = api->copy_rates_range(*name, mt5::TIMEFRAME_M1, t0, t1);
      }
      if (got) bars.insert(bars.end(), got->begin(), got->end());
      t0 = t1;
    }
    if (bars.empty()) {
      out << sym << ": MT5 nije vratio istoriju (otvori grafikon " << *name
          << " M1 u terminalu i sačekaj da se učita)\n";
      continue;
    }
    // Neighbouring windows share a bound, so a bar lying on it may arrive twice; the first copy is
    // kept.
    std::unordered_set<std::int64_t> seen;
    std::vector<TerminalRate> unique;
    unique.reserve(bars.size());
    for (const TerminalRate& b : bars)
      if (seen.insert(epoch_seconds(b.time)).second) unique.push_back(b);
    std::stable_sort(unique.begin(), unique.end(),
                     [](const TerminalRate& a, const TerminalRate& b) { return a.time < b.time; });
    // The symbol text becomes part of a path, so it is checked before being joined to the
    // directory. A bad name ends the whole export instead of skipping one symbol.
    if (!plain_name(sym + "_M1.csv")) throw ValueError("simbol nije ispravno ime fajla");
    const fs::path file = hist / (sym + "_M1.csv");
    write_file_atomic(file, m1_history_csv(unique));
    out << sym << ": " << unique.size() << " M1 sveća ("
        << format_time(epoch_seconds(unique.front().time)) << " – "
        << format_time(epoch_seconds(unique.back().time)) << ") -> " << fs::absolute(file).string()
        << "\n";
  }
  write_file_atomic(hist / "specs.json", specs_json(specs));
  out << "Gotovo. Napomena: MT5 drži M1 istoriju onoliko koliko je podešeno u Tools > Options > "
         "Charts (Max bars).\n";
  out.flush();
}

int history_export_main(const std::vector<std::string>& args, std::ostream& out,
                        std::ostream& err) {
  OptionParser p("history_export");
  p.add("days", OptionParser::Kind::value, "DAYS");
  p.add("symbols", OptionParser::Kind::list, "SYMBOLS");
  return run_guarded(out, err, [&]() -> int {
    const OptionParser::Result o = p.parse(args, out, err);
    int days = 400;
    if (const auto d = o.get("days")) {
      try {
        const std::int64_t v = py::to_int(*d);
        // The range is checked before the narrowing to int. This throw lands in the handler below,
        // so an oversized number gets the same message as a text that is no number.
        if (v < -1000000 || v > 1000000) throw ValueError("range");
        days = static_cast<int>(v);
      } catch (const std::exception&) {
        p.error("argument --days: invalid int value", err);
      }
    }
    // Needed even when --symbols is given, since the backend is made from it further down.
    const Value cfg = load_config(backtest_root() / "config.yaml");
    std::vector<std::string> symbols;
    if (const auto it = o.lists.find("symbols"); it != o.lists.end() && !it->second.empty()) {
      symbols = it->second;
    } else {
      if (!cfg.is_object() || !cfg.contains("symbols")) throw KeyError("symbols");
      // Keeps first-seen order and drops repeats: symbols [A, B] and a desk with [B, C] give A, B,
      // C.
      auto add = [&](const Value& list) {
        if (!list.is_array()) return;
        for (const Value& s : list) {
          const std::string name = py::str(s);
          if (std::find(symbols.begin(), symbols.end(), name) == symbols.end())
            symbols.push_back(name);
        }
      };
      add(cfg.at("symbols"));
      if (cfg.contains("desks") && cfg.at("desks").is_object())
        for (const auto& [k, d] : cfg.at("desks").items())
          if (d.is_object() && d.contains("symbols")) add(d.at("symbols"));
    }
    if (!backend()) use_backend(make_backend(cfg));
    export_history(symbols, days, out);
    return 0;
  });
}

}  // namespace brontix
