/*
 * Looks entries up through one helper that answers a null pointer for a missing key or a
 * non-mapping, which each reader then turns into its own fallback or error.
 */
#include "core/value_read.h"

#include <string>

#include "core/errors.h"
#include "core/py.h"

namespace brontix {

namespace {

const Value* entry(const Value& m, std::string_view key) {
  if (!m.is_object()) return nullptr;
  auto it = m.find(key);
  return it == m.end() ? nullptr : &*it;
}

}  // namespace

const Value& section(const Value& m, std::string_view key) {
  // Static, because the function returns a reference that must outlive the call.
  static const Value empty = Value::object();
  const Value* v = entry(m, key);
  return v && v->is_object() ? *v : empty;
}

const Value& need(const Value& m, std::string_view key) {
  const Value* v = entry(m, key);
  if (!v) throw KeyError(std::string(key));
  return *v;
}

bool flag(const Value& m, std::string_view key, bool def) {
  const Value* v = entry(m, key);
  return v ? py::truthy(*v) : def;
}

}  // namespace brontix
