#pragma once
// The state document: the one picture of the system that the page draws, read from the journal
// file through a read-only connection of its own, the live configuration and the worker's hooks.
// Internal to the dashboard.
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/value.h"
#include "dashboard/dashboard.h"

namespace brontix {

class ReadOnlyJournal;

// Figures over all closed trades, shadow trades and reviews (overall and per-desk statistics, the
// AI review record, discipline, watch shadows, the heat map), kept between documents until the
// journal's change counts of those tables move. Thread-safe.
class StateCache {
 public:
  struct Figures {
    Value stats_row;   // n, pnl, wins, gw, gl of all closed trades
    Value desk_stats;  // desk key -> trade statistics
    Value ai_review;
    // What steps after the alerts read; `tail_ok` false when a database error stopped them.
    Value discipline;
    Value shadow_watch;
    Value heatmap;
    bool tail_ok = false;
  };
  struct Key {
    std::string path;
    std::uint64_t dev = 0, ino = 0;
    std::vector<std::pair<std::string, std::int64_t>> counts;
    bool operator==(const Key&) const = default;
  };
  bool find(const Key& k, Figures& out) const;
  void store(const Key& k, const Figures& f);

 private:
  mutable std::mutex m_;
  bool have_ = false;
  Key key_;
  Figures figures_;
};

// The 40-key state document. `cfg` is one read of the live configuration. Throws when the journal
// cannot be opened read-only or a statement outside the guarded steps fails; the connection is
// closed on every path. `cache` may be null (every figure is then read afresh).
Value build_state(const std::string& db_path, const Value& cfg, const DashboardHooks& hooks,
                  StateCache* cache = nullptr);

// The command rows of `ids` (at most a few dozen), in the columns of the state document's
// "commands", ascending id; ids without a row are left out. Throws when the journal cannot be
// read.
Value command_rows(const std::string& db_path, const std::vector<std::int64_t>& ids);

// The paper-trading panel, read through `db`; null when `solana.enabled` is not true.
Value build_sol(ReadOnlyJournal& db, const Value& cfg);

}  // namespace brontix
