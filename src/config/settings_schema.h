#pragma once
// The tables of the run-time settings: which configuration values the user may change while the
// worker runs, where each lives, its type, bounds and Serbian description; the per-desk fields;
// the instruments a desk may trade; the allowed words of choice fields; the risk profiles.
// All tables are constant for the life of the process and safe to read from any thread.
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/value.h"

namespace brontix {

enum class FieldType { Bool, Int, Float, Str, List };

// "bool", "int", "float", "str", "list".
std::string_view type_name(FieldType t);

// One global settings field: its place in the configuration (section, key), type, bounds (null
// where the field has none; int bounds are integers, float bounds floating-point numbers) and
// its Serbian description.
struct FieldSpec {
  std::string section;
  std::string key;
  FieldType type;
  Value min;
  Value max;
  std::string desc;
};

// One per-desk field: it lives in the desk's own entry of `desks`, under the field key.
struct DeskFieldSpec {
  FieldType type;
  Value min;
  Value max;
  std::string desc;
};

template <typename Spec>
using FieldTable = std::vector<std::pair<std::string, Spec>>;

// The 32 global fields in the order the settings view lists them.
extern const FieldTable<FieldSpec> FIELDS;
// The 9 desk fields in the order the settings view lists them.
extern const FieldTable<DeskFieldSpec> DESK_FIELDS;
// Choice field key -> list of allowed words, in order.
extern const Value CHOICES;
// The base symbols a desk's `symbols` and `shadow_symbols` may hold (upper case only).
extern const std::set<std::string> SYMBOL_OK;
// Profile name -> ordered mapping of global field key -> value ("mirno", "umereno", "agresivno").
extern const Value PROFILES;

// The spec of a field key, or nullptr when the table has no such key.
const FieldSpec* find_field(std::string_view key);
const DeskFieldSpec* find_desk_field(std::string_view key);

}  // namespace brontix
