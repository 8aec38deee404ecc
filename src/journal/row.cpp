/*
 * Backs reads of a result row by position or by name. Name reads go through find, whose null on a
 * miss at(name) turns into a KeyError, while the constructor's count check lets one position index
 * both the names and the values.
 */
#include "journal/row.h"

#include <stdexcept>
#include <utility>

#include "core/errors.h"

namespace brontix {
namespace {

bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace

Row::Row(Columns columns, std::vector<Value> values)
    : columns_(std::move(columns)), values_(std::move(values)) {
  if (!columns_ || columns_->size() != values_.size()) {
    throw std::invalid_argument("row: column names and values differ in number");
  }
}

const Value& Row::at(std::size_t i) const {
  if (i >= values_.size())
    throw std::out_of_range("row: no column at position " + std::to_string(i));
  return values_[i];
}

const Value* Row::find(std::string_view name) const {
  const auto& names = *columns_;
  // An exact match anywhere beats an earlier one that differs in case: with columns x and X,
  // asking for X gives position 1, not 0.
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) return &values_[i];
  }
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (same_name(names[i], name)) return &values_[i];
  }
  return nullptr;
}

const Value& Row::at(std::string_view name) const {
  const Value* v = find(name);
  if (!v) throw KeyError(std::string(name));
  return *v;
}

Value Row::to_value() const {
  Value out = Value::object();
  const auto& names = *columns_;
  // A repeated name ends up with its last value here, whereas find returns the first.
  for (std::size_t i = 0; i < names.size(); ++i) out[names[i]] = values_[i];
  return out;
}

}  // namespace brontix
