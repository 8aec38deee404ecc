#pragma once
// One result row of a journal statement. Values are read by column position or by column name
// (the names the statement yields, `AS` aliases included; name look-up ignores ASCII case and
// takes the first matching column), and the row converts to an ordered mapping of column name to
// value in column order. SQLite's NULL, INTEGER, REAL and TEXT arrive as Value null, int, float
// and text; a BLOB arrives as text of its bytes.
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/value.h"

namespace brontix {

class Row {
 public:
  // Column names are shared by every row of one statement.
  using Columns = std::shared_ptr<const std::vector<std::string>>;

  Row(Columns columns, std::vector<Value> values);

  std::size_t size() const { return values_.size(); }
  const std::vector<std::string>& columns() const { return *columns_; }
  const std::vector<Value>& values() const { return values_; }

  // The value at position i; throws std::out_of_range past the last column.
  const Value& operator[](std::size_t i) const { return at(i); }
  const Value& at(std::size_t i) const;
  // The value of the named column; throws KeyError when the row has no such column.
  const Value& operator[](std::string_view name) const { return at(name); }
  const Value& at(std::string_view name) const;
  // The value of the named column, or nullptr when the row has no such column.
  const Value* find(std::string_view name) const;
  bool contains(std::string_view name) const { return find(name) != nullptr; }

  // {column: value, ...} in column order (a later duplicate name overwrites the earlier value).
  Value to_value() const;

 private:
  Columns columns_;
  std::vector<Value> values_;
};

}  // namespace brontix
