// The backtest of one desk on one symbol.
#include "backtest/runner.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <sstream>

#include "core/app_root.h"
#include "core/errors.h"
#include "core/json.h"
#include "core/py.h"
#include "strategies/registry.h"

namespace brontix {

namespace fs = std::filesystem;

// Carries one desk on one symbol from its settings and history file to finished trades.
// rules_from_desk() turns the settings into Rules, symbol_bars() chooses the spec, loads the
// minute table and cuts the time window, and run_on_bars() simulates and rescales the money of
// other profit currencies. run_symbol() chains the last two. Optional caches share tables and
// frames between runs. SymbolBars keeps its table beside the view cut from it, but its spec
// pointer can lead into the caller's specs, which must outlive it.
fs::path backtest_root() { return root(); }
fs::path history_dir() { return root() / "data" / "history"; }

// Built once, on the first call, and returned by reference, so symbol_bars() can hand out pointers
// to its entries. The EURUSD entry must stay, as it is the fallback for unknown symbols.
const Value& DEFAULT_SPECS() {
  static const Value specs = [] {
    auto one = [](double contract, int digits, double point, const char* cur) {
      Value v = Value::object();
      v["contract"] = contract;
      v["digits"] = digits;
      v["point"] = point;
      v["volume_min"] = 0.01;
      v["volume_step"] = 0.01;
      v["currency_profit"] = cur;
      return v;
    };
    Value s = Value::object();
    s["XAUUSD"] = one(100.0, 2, 0.01, "USD");
    s["EURUSD"] = one(100000.0, 5, 0.00001, "USD");
    s["GBPUSD"] = one(100000.0, 5, 0.00001, "USD");
    s["USDJPY"] = one(100000.0, 3, 0.001, "JPY");
    return s;
  }();
  return specs;
}

Value load_specs() {
  const fs::path file = history_dir() / "specs.json";
  if (!fs::exists(file)) return DEFAULT_SPECS();
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error(file.string() + ": ne mogu da pročitam fajl");
  std::ostringstream ss;
  ss << in.rdbuf();
  Value v = py::loads(ss.str());
  if (!v.is_object()) throw ValueError(file.string() + ": nije JSON objekat");
  Value out = DEFAULT_SPECS();
  // An entry from the file replaces the default of that symbol as a whole. An "XAUUSD" entry
  // holding just "digits" would lose its contract, and run_on_bars() would then raise KeyError.
  for (auto it = v.begin(); it != v.end(); ++it) out[it.key()] = it.value();
  return out;
}

// Accepts names that can be joined to a directory and remain a direct child of it: no separators,
// no spaces, neither "." nor "..". The explicit ranges keep the answer independent of the locale.
bool plain_name(const std::string& s) {
  if (s.empty() || s == "." || s == "..") return false;
  return std::all_of(s.begin(), s.end(), [](unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == '-';
  });
}

namespace {

double spec_point(const Value& spec) {
  if (!spec.contains("point")) throw KeyError("point");
  return py::to_float(spec.at("point"));
}

// Chooses the reader from the header columns. "open_bid" is tested before "spread", so a file with
// both is read by load_dukascopy(). Each cache key holds the kind, the path and the other inputs
// that shape the table; a new input to a reader must join its key, or runs would share the wrong
// table.
std::shared_ptr<const HistoryTable> load_m1_impl(const std::string& symbol,
                                                 const std::optional<std::string>& csv,
                                                 const Value& spec, M1Cache* cache) {
  fs::path path;
  // An empty path counts as not given. The symbol is checked only when it becomes part of a file
  // name.
  if (csv && !csv->empty()) {
    path = *csv;
  } else {
    if (!plain_name(symbol)) throw ValueError("simbol nije ispravno ime fajla");
    path = history_dir() / (symbol + "_M1.csv");
  }
  if (!fs::exists(path))
    throw StopRequest(
        "Nema istorije za " + symbol + ": " + path.string() +
        ". Izvezi je programom history_export (build/app/history_export) ili daj --csv.");
  const std::vector<std::string> cols = csv_header(path);
  auto has = [&](const char* c) { return std::find(cols.begin(), cols.end(), c) != cols.end(); };
  std::string key;
  std::function<M1Table()> load;
  if (has("open_bid")) {
    key = "dukascopy|" + path.string();
    load = [path] { return load_dukascopy(path); };
  } else if (has("spread")) {
    const double point = spec_point(spec);
    // With a cache the file is read once and priced for each point: the priced tables share
    // its time and bid columns.
    if (cache)
      return cache->get("mt5|" + py::repr(point) + "|" + path.string(), [cache, path, point] {
        HistoryTable h;
        // This key leaves out the point because the raw rows do not depend on it, whereas the
        // outer key carries it because the asks do. rows() is called from inside a loader given to
        // get(), so a lock held by get() while loading must not block it.
        h.rows = cache->rows("mt5|" + path.string(), [&path] { return read_mt5_export(path); });
        h.own = price_mt5_asks(*h.rows, point);
        return h;
      });
    load = [path, point] { return load_mt5_export(path, point); };
  } else {
    // With neither column present, load_mid() gets a fixed amount of 20 points: 0.01 * 20 = 0.2
    // for XAUUSD, 0.0002 for EURUSD.
    const double s = spec_point(spec) * 20;
    const std::string tcol = cols.empty() ? std::string() : cols.front();
    key = "mid|" + py::repr(s) + "|" + tcol + "|" + path.string();
    load = [path, s, tcol] { return load_mid(path, s, tcol); };
  }
  // The loader refers to the local `load`, so get() has to call it before returning. The null
  // first member tells view() that the table owns all its columns.
  if (cache) return cache->get(key, [&load] { return HistoryTable{nullptr, load()}; });
  // The object must be created non-const, because load_m1() without a cache casts the const away
  // and moves the table out.
  return std::make_shared<HistoryTable>(HistoryTable{nullptr, load()});
}

// The number of a desk setting: present keys are taken as written.
int whole_setting(const Value& v, const char* key) {
  try {
    return static_cast<int>(py::to_int(v));
  } catch (const std::exception&) {
    // Replaces the conversion error with one that names the setting but leaves out its value.
    throw ValueError(std::string(key) + ": nije broj");
  }
}

double real_setting(const Value& v, const char* key) {
  try {
    return py::to_float(v);
  } catch (const std::exception&) {
    throw ValueError(std::string(key) + ": nije broj");
  }
}

ServerTime window_time(const std::string& s, const char* which) {
  std::int64_t t = 0;
  if (!parse_time(py::strip(s), t)) throw ValueError(std::string(which) + ": vreme nije čitljivo");
  return server_time_from_epoch(t);
}

}  // namespace

// Without shared rows the table's own columns are the whole view. Otherwise time and bids come
// from `rows` and the asks from `own`, which must match them row for row.
M1View HistoryTable::view() const {
  if (!rows) return own.view();
  const M1Table& b = rows->bid;
  return {b.time, b.bo, b.bh, b.bl, b.bc, own.ao, own.ah, own.al, own.ac};
}

M1Table load_m1(const std::string& symbol, const std::optional<std::string>& csv,
                const Value& spec) {
  // The null cache also rules out the shared-rows branch, so `own` holds the complete table and
  // not just the asks.
  std::shared_ptr<const HistoryTable> h = load_m1_impl(symbol, csv, spec, nullptr);
  // Made non-const by load_m1_impl without a cache, and owned here alone.
  return std::move(const_cast<HistoryTable&>(*h).own);
}

std::shared_ptr<const HistoryTable> load_m1(const std::string& symbol,
                                            const std::optional<std::string>& csv,
                                            const Value& spec, M1Cache* cache) {
  return load_m1_impl(symbol, csv, spec, cache);
}

// Reads "a=5,b=1.5,c=true,d=x" as an integer, a float, a boolean and a text. Pieces without "="
// are skipped, and a repeated name keeps its last value.
Value parse_params(const std::optional<std::string>& s) {
  Value out = Value::object();
  if (!s) return out;
  for (const std::string& piece : py::split(*s, ",")) {
    const std::size_t eq = piece.find('=');
    if (eq == std::string::npos) continue;
    const std::string name = py::strip(std::string_view(piece).substr(0, eq));
    const std::string val = py::strip(std::string_view(piece).substr(eq + 1));
    Value v;
    bool done = false;
    // "true" and "false" contain an "e" and so come through here too; the float conversion fails
    // and they reach the boolean test below.
    if (val.find('.') != std::string::npos || val.find('e') != std::string::npos) {
      if (auto f = py::try_float(val)) v = *f, done = true;
    } else {
      try {
        v = py::to_int(val);
        done = true;
      } catch (const std::exception&) {
      }
    }
    if (!done) {
      const std::string low = py::lower(val);
      if (low == "true" || low == "false")
        v = low == "true";
      else
        v = val;
    }
    out[name] = std::move(v);
  }
  return out;
}

// For the Friday stop and the spread limit the desk's key comes first, then the differently named
// key in `rc`, then a constant. Presence decides, not truth: a friday_stop_utc of 0 is kept and
// does not become 18.
Rules rules_from_desk(const Value& dc, const Value& rc, double volume) {
  Rules r;
  auto get = [](const Value& m, const char* k) -> const Value* {
    return m.is_object() && m.contains(k) ? &m.at(k) : nullptr;
  };
  r.sessions.clear();
  // Unlike the numeric settings, a null or empty list counts as not given and yields one session
  // covering the whole day.
  if (const Value* s = get(dc, "sessions"); s && py::truthy(*s)) {
    if (!s->is_array()) throw TypeError("sessions: očekivana lista parova");
    for (const Value& w : *s) {
      if (!w.is_array() || w.size() != 2) throw TypeError("sessions: očekivana lista parova");
      r.sessions.emplace_back(real_setting(w[0], "sessions"), real_setting(w[1], "sessions"));
    }
  } else {
    r.sessions.emplace_back(0.0, 24.0);
  }
  if (const Value* v = get(dc, "friday_stop_utc"))
    r.friday_stop_utc = whole_setting(*v, "friday_stop_utc");
  else if (const Value* w = get(rc, "no_new_trades_friday_after_utc"))
    r.friday_stop_utc = whole_setting(*w, "no_new_trades_friday_after_utc");
  else
    r.friday_stop_utc = 18;
  if (const Value* v = get(dc, "max_spread_atr"))
    r.max_spread_atr = real_setting(*v, "max_spread_atr");
  else if (const Value* w = get(rc, "max_spread_atr_ratio"))
    r.max_spread_atr = real_setting(*w, "max_spread_atr_ratio");
  else
    r.max_spread_atr = 0.15;
  const Value* mh = get(dc, "max_hold_min");
  r.max_hold_min = mh ? whole_setting(*mh, "max_hold_min") : 1440;
  if (const Value* t = get(dc, "trail"); t && py::truthy(*t)) r.trail = *t;
  const Value* mt = get(dc, "max_trades_per_day");
  r.max_trades_per_day = mt ? whole_setting(*mt, "max_trades_per_day") : 100;
  r.volume = volume;
  return r;
}

SymbolBars symbol_bars(const std::string& symbol, const Value& specs,
                       const std::optional<std::string>& csv,
                       const std::optional<std::string>& start,
                       const std::optional<std::string>& end, M1Cache* cache) {
  SymbolBars out;
  // The caller's specs come first, then the built-in ones, then EURUSD's for a symbol known to
  // neither.
  if (specs.is_object() && specs.contains(symbol))
    out.spec = &specs.at(symbol);
  else if (DEFAULT_SPECS().contains(symbol))
    out.spec = &DEFAULT_SPECS().at(symbol);
  else
    out.spec = &DEFAULT_SPECS().at("EURUSD");
  out.table = load_m1(symbol, csv, *out.spec, cache);
  M1View view = out.table->view();
  if (start && !start->empty()) {
    const ServerTime t = window_time(*start, "--from");
    // Both cuts use lower_bound and need ascending times. The start is included and the end is
    // not: from 10:00 to 11:00 keeps the minutes 10:00 to 10:59.
    view =
        view.slice(static_cast<std::size_t>(
                       std::lower_bound(view.time.begin(), view.time.end(), t) - view.time.begin()),
                   view.size());
  }
  if (end && !end->empty()) {
    const ServerTime t = window_time(*end, "--to");
    // The search runs on the view already cut at the start, so its index fits that view. An end
    // before the start gives 0 and an empty view.
    view = view.slice(
        0, static_cast<std::size_t>(std::lower_bound(view.time.begin(), view.time.end(), t) -
                                    view.time.begin()));
  }
  out.view = view;
  return out;
}

Frames FramesCache::get(const SymbolBars& bars, std::span<const std::string_view> needs) {
  // A window is named by where its rows lie; the table is pinned so the name stays unique. The
  // M1 table reads only the time and bid columns, which tables of several points share.
  auto at = [](const auto& col) {
    return std::to_string(reinterpret_cast<std::uintptr_t>(col.data()));
  };
  const M1View& v = bars.view;
  const std::string rows = at(v.time) + "+" + std::to_string(v.size()) + "|" + at(v.bo) + "|" +
                           at(v.bh) + "|" + at(v.bl) + "|" + at(v.bc);
  // Adds the ask column, which differs between tables priced with different points even when their
  // bid columns are shared.
  const std::string window = rows + "|" + at(v.ac);
  {
    // The lock covers just the pin list and is released before any frame is built. Nothing here
    // unpins a table: if one were freed, a new table at the same address could be answered with
    // its old frames.
    std::lock_guard lk(m_);
    if (std::find(pinned_.begin(), pinned_.end(), bars.table) == pinned_.end())
      pinned_.push_back(bars.table);
  }
  Frames f;
  for (std::string_view tf : needs) {
    // A timeframe listed twice in `needs` is built and stored once.
    if (f.find(tf) != f.end()) continue;
    const std::string key = (tf == "M1" ? rows : window) + "|" + std::string(tf);
    f.emplace(std::string(tf), tables_.get(key, [&] { return frame_bars(v, tf); }));
  }
  return f;
}

SymbolRun run_on_bars(const std::string& symbol, const std::string& strat, const Value& params,
                      const Rules& rules, const SymbolBars& bars, FramesCache* frames) {
  const Value* spec = bars.spec;
  const StrategyEntry& entry = STRATEGIES.at(strat);
  // Contract and digits have no default, so their absence is an error, while the volume limits
  // fall back to 0.01 when absent, null or zero.
  if (!spec->contains("contract")) throw KeyError("contract");
  if (!spec->contains("digits")) throw KeyError("digits");
  Spec sp;
  sp.contract = py::to_float(spec->at("contract"));
  sp.digits = static_cast<int>(py::to_int(spec->at("digits")));
  auto or_default = [&](const char* k) {
    return spec->contains(k) && py::truthy(spec->at(k)) ? py::to_float(spec->at(k)) : 0.01;
  };
  sp.volume_min = or_default("volume_min");
  sp.volume_step = or_default("volume_step");
  SymbolRun out;
  Frames shared;
  if (frames) shared = frames->get(bars, entry.needs);
  out.trades = run(bars.view, entry.strategy, params, entry.entry_tf, entry.needs, sp, rules,
                   symbol, frames ? &shared : nullptr);
  out.currency = spec->contains("currency_profit") ? py::upper(py::str(spec->at("currency_profit")))
                                                   : std::string("USD");
  if (out.currency == "USD") return out;
  auto positive = [&](const char* k) -> std::optional<double> {
    // Zero, negative, non-finite or non-numeric entries count as absent, which also keeps the
    // division by tick_size below defined.
    if (!spec->contains(k) || !spec->at(k).is_number()) return std::nullopt;
    const double v = spec->at(k).get<double>();
    return std::isfinite(v) && v > 0 ? std::optional(v) : std::nullopt;
  };
  const auto tv = positive("tick_value"), ts = positive("tick_size");
  // Tick data takes precedence over the exit price, even for JPY. Any other currency without it
  // returns with its amounts unscaled and `conversion` at its initial value.
  if (tv && ts && sp.contract > 0) {
    out.conversion = MoneyConversion::tick_value;
  } else if (out.currency == "JPY") {
    out.conversion = MoneyConversion::exit_price;
  } else {
    return out;
  }
  // `conversion` is already set at this point, but an empty table does not get the extra column.
  if (out.trades.empty()) return out;
  out.trades.add_column("pnl_mult");
  for (Trade& t : out.trades.rows) {
    // With tick_value 0.67, tick_size 0.001 and contract 100000 the factor is 0.67 / 0.001 /
    // 100000 = 0.0067. By exit price, 15000 yen at an exit of 150 becomes 100.
    t.pnl_mult =
        out.conversion == MoneyConversion::tick_value ? *tv / *ts / sp.contract : 1 / t.exit;
    t.pnl = t.pnl * t.pnl_mult;
    // The same factor scales risk and pnl, so their ratio does not change; dividing by pnl_mult
    // gives back the amounts in the profit currency.
    t.risk_usd = t.risk_usd * t.pnl_mult;
  }
  return out;
}

SymbolRun run_symbol(const std::string& symbol, const std::string& strat, const Value& params,
                     const Rules& rules, const Value& specs, const std::optional<std::string>& csv,
                     const std::optional<std::string>& start, const std::optional<std::string>& end,
                     M1Cache* cache) {
  // The temporary SymbolBars lives until run_on_bars() returns, which keeps the table alive under
  // its view during the simulation.
  return run_on_bars(symbol, strat, params, rules,
                     symbol_bars(symbol, specs, csv, start, end, cache));
}

}  // namespace brontix
