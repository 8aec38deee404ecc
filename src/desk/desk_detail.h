#pragma once
// Helpers shared by the desk's source files: configuration look-ups and number forms.
#include <fmt/format.h>

#include <memory>
#include <string>

#include "core/errors.h"
#include "core/py.h"
#include "core/value.h"
#include "core/value_read.h"
#include "desk/desk.h"

namespace brontix {

// One reading of the live configuration for one operation: the desk's entry and `risk`.
struct RuleDesk::View {
  std::shared_ptr<const Value> root;
  const Value* dc = nullptr;
  const Value* rc = nullptr;
  const Value& desk() const { return *dc; }
  const Value& risk() const { return *rc; }
};

namespace desk_detail {

// The value under `k`, or nullptr when `m` is not a mapping or lacks the key.
inline const Value* find(const Value& m, const std::string& k) {
  if (!m.is_object()) return nullptr;
  auto it = m.find(k);
  return it == m.end() ? nullptr : &*it;
}

// The value under `k` when present and not null, else `def` (Python's m.get(k, def) with a
// stored None counting as absent only where the callers treat it so).
inline Value get(const Value& m, const std::string& k, Value def) {
  const Value* v = find(m, k);
  return v ? *v : def;
}

// m.get(k) or def: the value when present and truthy, else `def`.
inline Value get_or(const Value& m, const std::string& k, Value def) {
  const Value* v = find(m, k);
  return v && py::truthy(*v) ? *v : def;
}

// The shortest round-trip decimal form with at least one digit after the point ("0.05", "1.0").
inline std::string num(double x) { return py::repr(x); }

// Sign and two decimals: "+12.34", "-3.50", "+0.00".
inline std::string signed2(double x) { return fmt::format("{:+.2f}", x); }

// A date-time as "%Y-%m-%d %H:%M:%S".
inline std::string stamp(UtcTime t) { return py::strftime(t, "%Y-%m-%d %H:%M:%S"); }

// The journal's time text read as UTC; ValueError when it is not in that form.
inline UtcTime read_stamp(const Value& v) {
  return py::strptime(py::str(v), "%Y-%m-%d %H:%M:%S").time;
}

// "KUPI" for a buy, "PRODAJ" for anything else.
inline std::string side_word(const std::string& side) { return side == "buy" ? "KUPI" : "PRODAJ"; }

}  // namespace desk_detail
}  // namespace brontix
