#pragma once
// One SQLite connection with its re-entrant lock, and the statement functions built on it: every
// statement runs with bound parameters only, holding the lock for the statement and its fetch.
// Used by Journal (the read-write connection of the worker) and ReadOnlyJournal (a read-only
// connection of its own on the same file).
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/value.h"
#include "journal/row.h"

struct sqlite3_value;

namespace brontix {

// One bound parameter: NULL, integer, real or text. Text is stored as valid UTF-8 (invalid
// sequences are replaced with U+FFFD when bound); bool binds as 0 or 1; an empty optional as NULL.
class SqlParam {
 public:
  using Data = std::variant<std::nullptr_t, std::int64_t, double, std::string>;

  SqlParam() : data_(nullptr) {}
  SqlParam(std::nullptr_t) : data_(nullptr) {}
  SqlParam(std::nullopt_t) : data_(nullptr) {}
  SqlParam(bool b) : data_(std::int64_t{b ? 1 : 0}) {}
  template <std::integral I>
  requires(!std::same_as<I, bool> && !std::same_as<I, char>) SqlParam(I i)
      : data_(static_cast<std::int64_t>(i)) {}
  SqlParam(double d) : data_(d) {}
  SqlParam(const char* s) : data_(std::string(s)) {}
  SqlParam(std::string s) : data_(std::move(s)) {}
  SqlParam(std::string_view s) : data_(std::string(s)) {}
  template <class T>
  SqlParam(const std::optional<T>& o) : SqlParam(o ? SqlParam(*o) : SqlParam()) {}

  // A dynamic value: null, bool, int, float or text. Throws TypeError for lists and mappings
  // and for unsigned integers beyond the signed 64-bit range.
  static SqlParam from_value(const Value& v);

  const Data& data() const { return data_; }

 private:
  Data data_;
};

// The parameters of one statement: positional (`?`) or named (`:name`).
class SqlArgs {
 public:
  SqlArgs() = default;
  SqlArgs(std::initializer_list<SqlParam> positional) : positional_(positional) {}
  explicit SqlArgs(std::vector<SqlParam> positional) : positional_(std::move(positional)) {}
  // Named parameters; a name may be given with or without its leading ':', '@' or '$'.
  static SqlArgs named(std::vector<std::pair<std::string, SqlParam>> items);
  // A list gives positional, a mapping named parameters, null none. Throws TypeError otherwise.
  static SqlArgs from_value(const Value& v);

  // Binds every parameter of `stmt`. Throws ValueError when the number of positional values
  // differs from the statement's parameters or a named parameter has no value.
  void bind(SQLite::Statement& stmt) const;

 private:
  std::vector<SqlParam> positional_;
  std::vector<std::pair<std::string, SqlParam>> named_;
  bool is_named_ = false;
};

// What one executed statement left behind, read under the lock right after it ran.
struct ExecResult {
  // sqlite3_last_insert_rowid of the connection after the statement: the id of the row this
  // statement inserted, when it inserted one.
  std::int64_t lastrowid = 0;
  // Rows changed by this statement (sqlite3_changes).
  int rowcount = 0;
};

class Connection {
 public:
  // Opens `path` (never read as a "file:" URI) with SQLite::OPEN_* `flags` and the busy time-out,
  // and switches on secure_delete so deleted text does not linger in free pages.
  Connection(const std::string& path, int flags, int busy_timeout_ms);
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // The connection's re-entrant lock; hold it for any direct use of db().
  std::recursive_mutex& lock() { return lock_; }
  SQLite::Database& db() { return db_; }

  // Runs one statement to its end under the lock; in autocommit mode it is committed on return.
  ExecResult exec(std::string_view sql, const SqlArgs& args = {});
  // The first result row, or nullopt. Never commits.
  std::optional<Row> one(std::string_view sql, const SqlArgs& args = {});
  // Every result row in the order the statement yields them.
  std::vector<Row> all(std::string_view sql, const SqlArgs& args = {});

  // Runs `sql`, which applies the aggregate brx_fold(...) to the rows it selects; `step` gets the
  // arguments of each row inside the engine, so no row crosses the interface one by one. `step`
  // must not use this connection; an exception it throws fails the statement. Holds the lock.
  using FoldStep = std::function<void(int argc, sqlite3_value** argv)>;
  void fold(std::string_view sql, const SqlArgs& args, const FoldStep& step);

  // Helpers for compound steps that run several statements under one hold of the lock.
  static Row::Columns column_names(SQLite::Statement& stmt);
  static Value column_value(SQLite::Statement& stmt, int i);
  static Row read_row(SQLite::Statement& stmt, const Row::Columns& columns);

 private:
  std::recursive_mutex lock_;
  SQLite::Database db_;
};

// RAII: BEGIN IMMEDIATE on construction (waiting up to the busy time-out for the write lock),
// ROLLBACK in the destructor unless commit() ran, so a failing step never leaves a transaction
// open. The caller holds the connection's lock for the whole life of the object.
class WriteTransaction {
 public:
  explicit WriteTransaction(SQLite::Database& db);
  ~WriteTransaction();
  WriteTransaction(const WriteTransaction&) = delete;
  WriteTransaction& operator=(const WriteTransaction&) = delete;
  void commit();

 private:
  SQLite::Database& db_;
  bool done_ = false;
};

}  // namespace brontix
