// The settings view that the dashboard and the Telegram bot show.
#include "config/i18n.h"
#include "config/settings.h"
#include "core/py.h"

namespace brontix {

namespace {

// Shortest token, in characters, whose ends are shown. At 16 the mask reveals 6 + 4 and still
// hides 6; a shorter token would have too little left to hide.
constexpr std::size_t kShortToken = 16;

// The live value at section.key; null when a step is missing or not a mapping, or when the value
// is itself a mapping.
Value live_value(const Value& root, const std::string& section, const std::string& key) {
  if (!root.is_object()) return nullptr;
  auto sec = root.find(section);
  if (sec == root.end() || !sec->is_object()) return nullptr;
  auto it = sec->find(key);
  if (it == sec->end() || it->is_object()) return nullptr;
  return *it;
}

// The description is translated at each call, so the view follows the current language while the
// tables keep the Serbian text.
Value field_view(Value value, FieldType type, const Value& lo, const Value& hi,
                 const std::string& desc) {
  Value view = Value::object();
  view["value"] = std::move(value);
  view["type"] = std::string(type_name(type));
  view["min"] = lo;
  view["max"] = hi;
  view["desc"] = tr(desc);
  return view;
}

// A desk entry's member when present and not null, else `fallback`.
Value member_or(const Value& entry, const char* key, Value fallback) {
  auto it = entry.find(key);
  if (it == entry.end() || it->is_null()) return fallback;
  return *it;
}

Value desk_view(const std::string& key, const Value& raw) {
  // An entry that is not a mapping is treated as empty: the desk still appears, under its key and
  // with default values.
  const Value entry = raw.is_object() ? raw : Value::object();
  Value view = Value::object();
  auto name = entry.find("name");
  // An empty name must also fall back to the desk key, which `member_or` would not do, as it
  // replaces only missing or null members.
  view["name"] = name != entry.end() && py::truthy(*name) ? *name : Value(key);
  view["role"] = member_or(entry, "role", "");
  view["strategy"] = member_or(entry, "strategy", "");
  Value fields = Value::object();
  for (const auto& [fkey, spec] : DESK_FIELDS) {
    // A missing list shows as [] and any other missing field as null, meaning not set.
    Value value = member_or(entry, fkey.c_str(),
                            spec.type == FieldType::List ? Value::array() : Value(nullptr));
    fields[fkey] = field_view(std::move(value), spec.type, spec.min, spec.max, spec.desc);
  }
  view["fields"] = std::move(fields);
  return view;
}

}  // namespace

std::string setting_text(const Value& value) {
  if (value.is_boolean()) return value.get<bool>() ? "uključeno" : "isključeno";
  return py::str(value);
}

// Works in characters, not bytes, so a multi-byte letter is never split. An empty token stays
// empty, which keeps "not set" distinct from a short token, shown as the ellipsis alone.
std::string mask_token(const std::string& token) {
  if (token.empty()) return token;
  const std::size_t n = py::len(token);
  if (n < kShortToken) return "…";
  std::string tail;
  {
    // The last four characters: skip n - 4 code points from the front.
    std::string head_plus = py::cut(token, n - 4);
    // The byte length of the first n - 4 characters is the offset at which the tail begins.
    tail = token.substr(head_plus.size());
  }
  return py::cut(token, 6) + "…" + tail;
}

Value Settings::snapshot() const {
  // Fields and desks are both built from this one read, so they describe the same configuration.
  const auto root = cfg_.read();
  Value fields = Value::object();
  for (const auto& [key, spec] : FIELDS) {
    Value value = live_value(*root, spec.section, spec.key);
    // Masking happens before the value enters the view, so the full token never reaches a reader
    // of the snapshot.
    if (key == "telegram_token" && py::truthy(value)) value = mask_token(py::str(value));
    fields[key] = field_view(std::move(value), spec.type, spec.min, spec.max, spec.desc);
  }

  Value desks = Value::object();
  if (root->is_object()) {
    auto section = root->find("desks");
    if (section != root->end() && section->is_object()) {
      for (const auto& [key, entry] : section->items()) desks[key] = desk_view(key, entry);
    }
  }

  Value symbols = Value::array();
  for (const auto& s : SYMBOL_OK) symbols.push_back(s);

  Value view = Value::object();
  view["fields"] = std::move(fields);
  view["desks"] = std::move(desks);
  view["symbols_ok"] = std::move(symbols);
  view["profiles"] = PROFILES;
  {
    // The profile name is kept outside the configuration under its own mutex, held just for this
    // copy.
    std::lock_guard lock(profile_m_);
    view["profile"] = profile_;
  }
  view["choices"] = CHOICES;
  return view;
}

}  // namespace brontix
