#pragma once
// The books of the simulated broker: the account's balance, its open positions, every deal,
// and the ticket counters. Saved as JSON after every change, atomically (a temporary file
// renamed over the old one), and read back at start.
#include <cstdint>
#include <filesystem>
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

  Value to_value() const;
  // Throws std::runtime_error (or a JSON type error) on a malformed document.
  static Book from_value(const Value& v);
};

// Writes the books to `file` through `file`.tmp and a rename. Throws std::runtime_error when it
// cannot be written.
void save_book(const Book& book, const std::filesystem::path& file);
// Reads the books; none when the file does not exist. Throws std::runtime_error when it exists
// but cannot be read or parsed.
std::optional<Book> load_book(const std::filesystem::path& file);

}  // namespace brontix::sim
