#pragma once
// The backtest of one strategy under one desk's rules on one base symbol: the specs table, the
// symbol's one-minute history, rules from a desk's settings, typed strategy parameters, and the
// run itself with the result in account money. Prints nothing and writes no file.
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "backtest/history.h"
#include "backtest/simulate.h"
#include "core/value.h"

namespace brontix {

// The application folder (holds config.yaml and data/) and the history folder data/history.
std::filesystem::path backtest_root();
std::filesystem::path history_dir();

// The built-in specs table: XAUUSD, EURUSD, GBPUSD, USDJPY.
const Value& DEFAULT_SPECS();

// DEFAULT_SPECS with the entries of HIST/specs.json laid over it whole, or DEFAULT_SPECS when
// the file is missing. Throws on a file that cannot be read or is not a JSON object.
Value load_specs();

// Values built once per key: the first request builds one, later requests for the key wait for
// it and share it; a failed build is rethrown to every requester of its key. Thread-safe; only
// the key lookup is under the lock, so different keys build side by side.
template <class T>
class OnceMap {
 public:
  std::shared_ptr<const T> get(const std::string& key, const std::function<T()>& build) {
    std::shared_ptr<Slot> slot;
    {
      std::lock_guard lk(m_);
      auto& s = slots_[key];
      if (!s) s = std::make_shared<Slot>();
      slot = s;
    }
    std::call_once(slot->once, [&] {
      try {
        slot->value = std::make_shared<const T>(build());
      } catch (...) {
        slot->error = std::current_exception();
      }
    });
    if (slot->error) std::rethrow_exception(slot->error);
    return slot->value;
  }

 private:
  struct Slot {
    std::once_flag once;
    std::shared_ptr<const T> value;
    std::exception_ptr error;
  };
  std::mutex m_;
  std::unordered_map<std::string, std::shared_ptr<Slot>> slots_;
};

// A loaded bid/ask M1 table as the runs read it: the whole table in `own`; or, for an M1 history
// file read once for several points, the time and bid columns of the shared `rows` with this
// point's ask columns in `own` (its time and bid columns empty).
struct HistoryTable {
  std::shared_ptr<const Mt5Rows> rows;
  M1Table own;

  M1View view() const;
};

// Loaded tables shared by the runs of one process, keyed by file and loader, so a file is
// parsed once however many jobs use it. Thread-safe.
class M1Cache {
 public:
  // The table for `key`, built by `load` on the first request (later requests wait for it).
  std::shared_ptr<const HistoryTable> get(const std::string& key,
                                          const std::function<HistoryTable()>& load) {
    return tables_.get(key, load);
  }
  // The rows of an M1 history file, read once for the tables of every point built from it.
  std::shared_ptr<const Mt5Rows> rows(const std::string& key,
                                      const std::function<Mt5Rows()>& load) {
    return rows_.get(key, load);
  }

 private:
  OnceMap<HistoryTable> tables_;
  OnceMap<Mt5Rows> rows_;
};

// The history of `symbol`: `csv` when given and not empty, else HIST/<symbol>_M1.csv; the loader
// is chosen by the header (open_bid: bid/ask file; spread: M1 history file with the instrument's
// point; otherwise a mid-price file with 20 points of spread and the first column as time).
// Throws StopRequest when the file does not exist, KeyError for a spec without `point` where
// it is needed.
M1Table load_m1(const std::string& symbol, const std::optional<std::string>& csv,
                const Value& spec);
// The same through `cache`: an M1 history file is read once and priced for each point, the
// priced tables sharing its time and bid columns.
std::shared_ptr<const HistoryTable> load_m1(const std::string& symbol,
                                            const std::optional<std::string>& csv,
                                            const Value& spec, M1Cache* cache);

// name=value pairs separated by commas: a value with "." or "e" is a real, else an integer,
// else true/false, else the text. Never throws.
Value parse_params(const std::optional<std::string>& s);

// Rules from a desk's settings `dc` and the risk section `rc`, with the fixed lot `volume`.
// Throws ValueError for a max_hold_min or max_trades_per_day that is not a number.
Rules rules_from_desk(const Value& dc, const Value& rc, double volume);

// How run_symbol turned profit into account money.
enum class MoneyConversion {
  none,        // the profit currency is the account's
  tick_value,  // by the instrument's tick_value / tick_size from specs.json
  exit_price,  // JPY divided by the exit price
};

struct SymbolRun {
  TradeTable trades;
  MoneyConversion conversion = MoneyConversion::none;
  std::string currency;  // the instrument's profit currency
};

// Runs strategy `strat` of STRATEGIES on `symbol`'s history inside [start, end). Throws
// StopRequest for a missing history file, KeyError for an unknown strategy or a spec without
// contract or digits, ValueError for a start or end that is not a time, StopRequest/ValueError
// for a symbol that is not a plain file name.
SymbolRun run_symbol(const std::string& symbol, const std::string& strat, const Value& params,
                     const Rules& rules, const Value& specs, const std::optional<std::string>& csv,
                     const std::optional<std::string>& start, const std::optional<std::string>& end,
                     M1Cache* cache = nullptr);

// The history run_symbol works on: the contract data of `symbol` (its entry in
// `specs`, else in DEFAULT_SPECS, else EURUSD's), its table (load_m1) and the rows inside
// [start, end). Throws what load_m1 throws, then ValueError for a start or end that is not a time.
struct SymbolBars {
  const Value* spec = nullptr;  // into `specs` or DEFAULT_SPECS()
  std::shared_ptr<const HistoryTable> table;
  M1View view;
};
SymbolBars symbol_bars(const std::string& symbol, const Value& specs,
                       const std::optional<std::string>& csv,
                       const std::optional<std::string>& start,
                       const std::optional<std::string>& end, M1Cache* cache = nullptr);

// The strategy tables of many runs on the same history windows: each (window, timeframe) table
// is built once (the M1 table from the bid columns, the others resampled) and shared, uncopied,
// by the frames of every run that needs it, until the cache ends. Thread-safe; different tables
// are built side by side.
class FramesCache {
 public:
  // Frames holding exactly the tables of `needs` for the window of `bars`, the same as run()
  // builds. Throws what resample throws.
  Frames get(const SymbolBars& bars, std::span<const std::string_view> needs);

 private:
  std::mutex m_;
  OnceMap<BarTable> tables_;
  std::vector<std::shared_ptr<const HistoryTable>> pinned_;  // the tables the keys point into
};

// run_symbol on bars that symbol_bars gave: strategy lookup, Spec, simulation and the money
// conversion. With `frames`, the strategy tables come from that cache.
SymbolRun run_on_bars(const std::string& symbol, const std::string& strat, const Value& params,
                      const Rules& rules, const SymbolBars& bars, FramesCache* frames = nullptr);

// True when `s` is a plain file name: letters, digits, ".", "_", "-" only, not "." or "..".
bool plain_name(const std::string& s);

}  // namespace brontix
