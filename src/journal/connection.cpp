/*
 * Runs SQL on one SQLite database and converts values between the program's types and SQLite's.
 * The exec, one, all and fold calls share a pattern: take the connection's lock, prepare a fresh
 * statement, bind the arguments, step through the rows. Returned rows hold their own copies, so
 * they remain valid after the statement is gone. Argument mistakes surface as ValueError or
 * TypeError before the first step. WriteTransaction works on the database directly, without taking
 * that lock, and rolls back unless it was committed.
 */
#include "journal/connection.h"

#include <sqlite3.h>

#include <limits>
#include <stdexcept>

#include "core/errors.h"
#include "core/py.h"

namespace brontix {
namespace {

// SQLite here is built to read "file:" names as URIs; a path that merely begins with those five
// letters is kept a plain path by giving it a "./" in front.
std::string plain_path(const std::string& path) {
  if (path.rfind("file:", 0) == 0) return "./" + path;
  return path;
}

void bind_one(SQLite::Statement& stmt, int index, const SqlParam& p) {
  const auto& d = p.data();
  if (std::holds_alternative<std::nullptr_t>(d)) {
    stmt.bind(index);
  } else if (const auto* i = std::get_if<std::int64_t>(&d)) {
    stmt.bind(index, static_cast<std::int64_t>(*i));
  } else if (const auto* x = std::get_if<double>(&d)) {
    stmt.bind(index, *x);
  } else {
    const std::string& s = std::get<std::string>(d);
    // Broken UTF-8 is repaired before it is stored; column_value does the same on reading, for
    // text that got into the file another way.
    if (py::valid_utf8(s)) {
      stmt.bind(index, s);
    } else {
      stmt.bind(index, py::fix_utf8(s));
    }
  }
}

std::string_view strip_marker(std::string_view name) {
  // Removes one marker at most, so ":id" and "id" both give "id".
  if (!name.empty() && (name[0] == ':' || name[0] == '@' || name[0] == '$')) name.remove_prefix(1);
  return name;
}

void fold_step(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  // An exception must not travel through SQLite's C code, so it becomes an SQL error here. The
  // caller of fold then sees the failure from executeStep, with the message but not the original
  // type.
  try {
    (*static_cast<const Connection::FoldStep*>(sqlite3_user_data(ctx)))(argc, argv);
  } catch (const std::exception& e) {
    sqlite3_result_error(ctx, e.what(), -1);
  }
}

// The aggregate itself yields NULL; the real result is whatever the step function has gathered on
// the caller's side.
void fold_final(sqlite3_context* ctx) { sqlite3_result_null(ctx); }

}  // namespace

SqlParam SqlParam::from_value(const Value& v) {
  switch (v.type()) {
    case Value::value_t::null:
      return SqlParam();
    case Value::value_t::boolean:
      return SqlParam(v.get<bool>());
    case Value::value_t::number_integer:
      return SqlParam(v.get<std::int64_t>());
    case Value::value_t::number_unsigned: {
      auto u = v.get<std::uint64_t>();
      // SQLite integers are signed 64-bit. Without this check 9223372036854775808 would turn into
      // a negative number in the cast below.
      if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        throw TypeError("integer too large for an SQLite INTEGER");
      }
      return SqlParam(static_cast<std::int64_t>(u));
    }
    case Value::value_t::number_float:
      return SqlParam(v.get<double>());
    case Value::value_t::string:
      return SqlParam(v.get_ref<const std::string&>());
    default:
      throw TypeError(std::string("type '") + v.type_name() + "' is not supported as a parameter");
  }
}

SqlArgs SqlArgs::named(std::vector<std::pair<std::string, SqlParam>> items) {
  SqlArgs a;
  a.named_ = std::move(items);
  a.is_named_ = true;
  return a;
}

SqlArgs SqlArgs::from_value(const Value& v) {
  if (v.is_null()) return {};
  if (v.is_array()) {
    std::vector<SqlParam> p;
    p.reserve(v.size());
    for (const auto& e : v) p.push_back(SqlParam::from_value(e));
    return SqlArgs(std::move(p));
  }
  if (v.is_object()) {
    std::vector<std::pair<std::string, SqlParam>> items;
    for (const auto& [k, e] : v.items()) items.emplace_back(k, SqlParam::from_value(e));
    return named(std::move(items));
  }
  throw TypeError("parameters must be a list or a mapping");
}

void SqlArgs::bind(SQLite::Statement& stmt) const {
  const int count = stmt.getBindParameterCount();
  if (!is_named_) {
    // The counts must agree exactly, because SQLite would silently read an unbound parameter as
    // NULL.
    if (static_cast<std::size_t>(count) != positional_.size()) {
      throw ValueError("Incorrect number of bindings supplied. The current statement uses " +
                       std::to_string(count) + ", and there are " +
                       std::to_string(positional_.size()) + " supplied.");
    }
    // SQLite numbers parameters from 1, so item 0 of the list goes to parameter 1.
    for (int i = 0; i < count; ++i) bind_one(stmt, i + 1, positional_[static_cast<std::size_t>(i)]);
    return;
  }
  // Names the statement does not use are ignored; a parameter without a value is an error.
  std::vector<bool> bound(static_cast<std::size_t>(count) + 1, false);
  for (const auto& [k, p] : named_) {
    std::string_view bare = strip_marker(k);
    // A bare name is tried with all three markers, so "id" fills :id, @id and $id alike. getIndex
    // gives 0 for a name the statement lacks. If both "id" and ":id" are supplied, the earlier one
    // wins, since a bound slot is not written again.
    for (char marker : {':', '@', '$'}) {
      std::string name = std::string(1, marker) + std::string(bare);
      int index = stmt.getIndex(name.c_str());
      if (index > 0 && !bound[static_cast<std::size_t>(index)]) {
        bind_one(stmt, index, p);
        bound[static_cast<std::size_t>(index)] = true;
      }
    }
  }
  // Also catches a plain "?" in a statement called with named arguments, as no name can reach it.
  for (int i = 1; i <= count; ++i) {
    if (!bound[static_cast<std::size_t>(i)]) {
      throw ValueError("You did not supply a value for binding parameter number " +
                       std::to_string(i) + ".");
    }
  }
}

Connection::Connection(const std::string& path, int flags, int busy_timeout_ms)
    : db_(plain_path(path), flags, busy_timeout_ms) {
  // Deleted text (a pending command may carry a token) is overwritten in the database file, and
  // the write-ahead log is cut back to nothing whenever it restarts, so old page images do not
  // linger in it either.
  db_.exec("PRAGMA secure_delete=ON");
  db_.exec("PRAGMA journal_size_limit=0");
  // A negative size is counted in KiB, so this allows a page cache of 32 MiB.
  db_.exec("PRAGMA cache_size=-32768");
}

Row::Columns Connection::column_names(SQLite::Statement& stmt) {
  // The list is shared, so the rows of one query don't each carry a copy of the column names.
  auto names = std::make_shared<std::vector<std::string>>();
  const int n = stmt.getColumnCount();
  names->reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) names->emplace_back(stmt.getColumnName(i));
  return names;
}

Value Connection::column_value(SQLite::Statement& stmt, int i) {
  SQLite::Column c = stmt.getColumn(i);
  switch (c.getType()) {
    case SQLITE_INTEGER:
      return Value(static_cast<std::int64_t>(c.getInt64()));
    case SQLITE_FLOAT:
      return Value(c.getDouble());
    case SQLITE_NULL:
      return Value(nullptr);
    // Text and blobs both end here, so a blob comes back as text, with invalid bytes repaired.
    default: {
      std::string s = c.getString();
      if (!py::valid_utf8(s)) s = py::fix_utf8(s);
      return Value(std::move(s));
    }
  }
}

Row Connection::read_row(SQLite::Statement& stmt, const Row::Columns& columns) {
  std::vector<Value> values;
  const int n = stmt.getColumnCount();
  values.reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) values.push_back(column_value(stmt, i));
  return Row(columns, std::move(values));
}

ExecResult Connection::exec(std::string_view sql, const SqlArgs& args) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  SQLite::Statement stmt(db_, std::string(sql));
  args.bind(stmt);
  while (stmt.executeStep()) {
  }
  ExecResult r;
  // Both values belong to the whole connection, so they are read while the lock is still held;
  // otherwise another thread's insert could slip in between. After a statement that inserts
  // nothing, lastrowid still shows an earlier insert.
  r.lastrowid = db_.getLastInsertRowid();
  r.rowcount = db_.getChanges();
  return r;
}

std::optional<Row> Connection::one(std::string_view sql, const SqlArgs& args) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  SQLite::Statement stmt(db_, std::string(sql));
  args.bind(stmt);
  if (!stmt.executeStep()) return std::nullopt;
  return read_row(stmt, column_names(stmt));
}

std::vector<Row> Connection::all(std::string_view sql, const SqlArgs& args) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  SQLite::Statement stmt(db_, std::string(sql));
  args.bind(stmt);
  std::vector<Row> rows;
  Row::Columns names;
  while (stmt.executeStep()) {
    // Names are read with the first row only; an empty result never needs them.
    if (!names) names = column_names(stmt);
    rows.push_back(read_row(stmt, names));
  }
  return rows;
}

void Connection::fold(std::string_view sql, const SqlArgs& args, const FoldStep& step) {
  // The function name is shared by the whole connection, so the lock is held from registration to
  // removal.
  std::lock_guard<std::recursive_mutex> hold(lock_);
  static constexpr const char* kName = "brx_fold";
  // The function lives for this call only: it points at `step`.
  db_.createFunction(kName, -1, false, const_cast<FoldStep*>(&step), nullptr, fold_step,
                     fold_final);
  // Declared before the statement and so destroyed after it: SQLite refuses to change a function
  // while a statement is running. The removal also happens when binding or stepping throws, so no
  // pointer to `step` is left behind.
  struct Unregister {
    sqlite3* db;
    ~Unregister() {
      sqlite3_create_function(db, kName, -1, SQLITE_UTF8, nullptr, nullptr, nullptr, nullptr);
    }
  } unregister{db_.getHandle()};
  SQLite::Statement stmt(db_, std::string(sql));
  args.bind(stmt);
  while (stmt.executeStep()) {
  }
}

// IMMEDIATE claims the write lock at once, so a busy database fails here and not halfway through
// the changes.
WriteTransaction::WriteTransaction(SQLite::Database& db) : db_(db) { db_.exec("BEGIN IMMEDIATE"); }

WriteTransaction::~WriteTransaction() {
  if (done_) return;
  try {
    db_.exec("ROLLBACK");
  } catch (...) {
    // A failed statement may already have ended the transaction; nothing is left to undo.
  }
}

void WriteTransaction::commit() {
  db_.exec("COMMIT");
  // Set only after COMMIT has succeeded; if it throws, the destructor still rolls back.
  done_ = true;
}

}  // namespace brontix
