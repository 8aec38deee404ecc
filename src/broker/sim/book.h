#pragma once
// The books of the simulated broker: the account's balance, its open positions, every deal, the
// ticket counters, how far stops have been checked and how each replayed history file is
// anchored in time.
//
// On disk they are two files, both crash-safe:
//   - the state file (JSON): everything but the deals, plus how many deals the log holds and
//     how many bytes of it they take. Replaced whole on every save (temporary file, sync,
//     rename, sync of the folder); its size does not grow with the deal history.
//   - the deal log "<state file>.deals": one JSON deal per line, append-only. A save appends the
//     new deals and syncs them before it replaces the state file, so the state file never counts
//     a deal that is not durable. Bytes beyond the counted ones (a save cut short) are ignored
//     on reading and cut off by the next save.
// A state file of the first format (the deals inline, no log) is read as well; the next save
// moves its deals into the log.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "broker/terminal_api.h"
#include "core/value.h"

namespace brontix::sim {

struct SimPosition {
  std::int64_t ticket = 0;
  std::int64_t identifier = 0;
  std::string symbol;  // broker name
  int type = 0;        // 0 buy, 1 sell
  std::int64_t magic = 0;
  double volume = 0.0;
  double price_open = 0.0;
  double sl = 0.0;        // 0 when not set
  double tp = 0.0;        // 0 when not set
  std::int64_t time = 0;  // opening, server seconds
  std::int64_t time_update = 0;
  std::string comment;
  double swap = 0.0;  // swap charged so far and not yet booked by a closing deal, account money
};

struct Book {
  std::int64_t login = 0;
  double balance = 0.0;
  std::int64_t next_order = 0;
  std::int64_t next_deal = 0;
  // Ticks up to this server second have been checked against stops and targets.
  std::int64_t checked_to = 0;
  std::vector<SimPosition> positions;  // in opening order
  std::vector<TerminalDeal> deals;     // in booking order
  // Base symbol to the minutes its history file is moved by (whole weeks), fixed when the file
  // is first replayed so a restart shows the same past.
  std::map<std::string, std::int64_t> replay_shifts;

  // Persistence bookkeeping: the first `logged` deals are durable in the deal log and take its
  // first `log_bytes` bytes.
  std::size_t logged = 0;
  std::uint64_t log_bytes = 0;

  // A cheap snapshot for undoing one change (deals are only ever appended).
  struct Mark {
    double balance;
    std::int64_t next_order, next_deal, checked_to;
    std::vector<SimPosition> positions;
    std::size_t deals;
    std::map<std::string, std::int64_t> replay_shifts;
  };
  Mark mark() const;
  void undo(const Mark& m);
};

// The deal log beside a state file.
std::filesystem::path deal_log_path(const std::filesystem::path& state_file);

// Makes the books durable in `file` and its deal log (see above) and advances book.logged and
// book.log_bytes. Throws std::runtime_error when a step fails (write, sync, close or rename);
// the files then still hold the previous save.
void save_book(Book& book, const std::filesystem::path& file);

// Reads the books; none when the state file does not exist. Throws std::runtime_error naming the
// file and the key or line when it exists but cannot be read, does not parse or holds a value
// out of range: a count, price or volume that is not finite and positive, a time after
// `now_second` (server clock) or before 1970, a ticket at or beyond its counter, a repeated
// ticket, a balance the deals do not add up to, or a deal log shorter than the state counts.
std::optional<Book> load_book(const std::filesystem::path& file, std::int64_t now_second);

}  // namespace brontix::sim
