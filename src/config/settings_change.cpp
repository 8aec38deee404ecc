// Changing settings: conversion of raw values, single changes, risk profiles.
#include <cmath>
#include <set>

#include "config/config_writes.h"
#include "config/keys.h"
#include "config/settings.h"
#include "core/errors.h"
#include "core/py.h"

namespace brontix {

namespace {

// Words that switch a boolean on (after trimming and lower-casing); every other text is off.
const std::set<std::string, std::less<>> kTrueWords = {
    "1", "true", "da", "yes", "on", "uključi", "ukljuci", "uključeno", "ukljuceno"};

// One text for both refusals in session_pairs(), the wrong shape and the hour that is no finite
// number, so the user sees the same example either way.
const char* kSessionsError = "sesije: lista parova sati, npr. [[1,21]]";

// A name the user typed, as a refusal quotes it: whole up to 40 characters, else its first 40
// and "…".
std::string typed_name(const std::string& name) {
  // A name of 40 characters comes back whole; one of 41 is cut to 40 and gets the ellipsis, so a
  // refusal stays short whatever was typed.
  constexpr std::size_t kShown = 40;
  return py::len(name) <= kShown ? name : py::cut(name, kShown) + "…";
}

// Python's name of a value's type, for the texts of general errors.
std::string py_type(const Value& v) {
  switch (v.type()) {
    case Value::value_t::null:
      return "NoneType";
    case Value::value_t::boolean:
      return "bool";
    case Value::value_t::number_integer:
    case Value::value_t::number_unsigned:
      return "int";
    case Value::value_t::number_float:
      return "float";
    case Value::value_t::string:
      return "str";
    case Value::value_t::array:
      return "list";
    default:
      return "dict";
  }
}

// float(v) by Python's rules, or nullopt when the value does not convert.
std::optional<double> to_number(const Value& v) {
  // A boolean does not count as is_number(), so it needs its own branch; without it true would be
  // refused instead of becoming 1.0.
  if (v.is_boolean()) return v.get<bool>() ? 1.0 : 0.0;
  if (v.is_number()) return v.get<double>();
  if (v.is_string()) return py::try_float(v.get_ref<const std::string&>());
  return std::nullopt;
}

std::string join(const std::vector<std::string>& items, const std::string& sep) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += sep;
    out += items[i];
  }
  return out;
}

// The desk entry named `desk` of the live configuration, or nullptr when it is not configured.
const Value* configured_desk(const Value& root, const std::string& desk) {
  // The returned pointer leads into `root`, so the caller must keep that configuration alive for
  // as long as it uses the entry.
  if (!root.is_object()) return nullptr;
  auto desks = root.find("desks");
  if (desks == root.end() || !desks->is_object()) return nullptr;
  auto entry = desks->find(desk);
  if (entry == desks->end() || !entry->is_object()) return nullptr;
  return &*entry;
}

// Unknown names are collected first and refused together, in input order and with repeats: foo,
// XAUUSD, bar, foo gives "FOO, BAR, FOO". An element that is not text ends the loop at once with a
// TypeError. Known duplicates stay in the result.
Value upper_symbols(const Value& items) {
  Value out = Value::array();
  std::vector<std::string> unknown;
  for (const auto& item : items) {
    if (!item.is_string()) {
      throw TypeError("'" + py_type(item) + "' object has no attribute 'upper'");
    }
    std::string sym = py::upper(item.get_ref<const std::string&>());
    // The name is copied to `unknown` here because the next step moves it away.
    if (SYMBOL_OK.count(sym) == 0) unknown.push_back(sym);
    out.push_back(std::move(sym));
  }
  if (!unknown.empty()) throw ValueError("nepoznat instrument: " + join(unknown, ", "));
  return out;
}

// Every element becomes a pair of floating-point hours; anything else is refused.
Value session_pairs(const Value& items) {
  Value out = Value::array();
  for (const auto& el : items) {
    // A text such as "1-21" also ends here: _coerce() has made it the list ["1-21"], whose element
    // is no pair.
    if (!el.is_array() || el.size() != 2) throw ValueError(kSessionsError);
    Value pair = Value::array();
    for (const auto& part : el) {
      auto h = to_number(part);
      // Infinity has to be refused explicitly, as no bounds follow that would stop it.
      if (!h || !std::isfinite(*h)) throw ValueError(kSessionsError);
      pair.push_back(*h);
    }
    out.push_back(std::move(pair));
  }
  return out;
}

}  // namespace

// Shared by global and desk fields. `lo` and `hi` are inclusive, apply to Int and Float, and null
// means no bound; `name` is the description that opens the refusal. Wrong user input throws
// ValueError, a value of an unusable kind for a list TypeError.
Value Settings::_coerce(const Value& val, FieldType typ, const Value& lo, const Value& hi,
                        const std::string& name) {
  switch (typ) {
    case FieldType::Bool:
      if (val.is_string()) {
        return kTrueWords.count(py::lower(py::strip(val.get_ref<const std::string&>()))) > 0;
      }
      return py::truthy(val);
    case FieldType::Int:
    case FieldType::Float: {
      auto f = to_number(val);
      // Infinity passes this check on purpose of the order: a Float then meets its bounds and gets
      // the clearer "najviše" or "najmanje" text, while an Int is stopped before the cast.
      if (!f || std::isnan(*f)) throw ValueError(name + ": nije broj");
      Value number = *f;
      if (typ == FieldType::Int) {
        // Truncated toward zero before the bounds are checked ("10.5" for a maximum of 10 is
        // 10); a number no integer can hold (infinity included) is not a number here.
        const double whole = std::trunc(*f);
        // Casting a double outside the range of int64 is undefined, so the limit lies just below
        // 2^63 (about 9.22e18). The negated form also lets through nothing that fails to compare.
        if (!(std::fabs(whole) < 9.2e18)) throw ValueError(name + ": nije broj");
        number = static_cast<std::int64_t>(whole);
      }
      if (!lo.is_null() && number.get<double>() < lo.get<double>())
        throw ValueError(name + ": najmanje " + py::str(lo));
      if (!hi.is_null() && number.get<double>() > hi.get<double>())
        throw ValueError(name + ": najviše " + py::str(hi));
      return number;
    }
    case FieldType::List: {
      Value out = Value::array();
      // Semicolons count as commas and empty pieces are dropped, so "XAUUSD; eurusd,," gives two
      // items and " ; ," an empty list.
      if (val.is_string()) {
        std::string text = val.get<std::string>();
        for (auto& c : text) {
          if (c == ';') c = ',';
        }
        for (const auto& piece : py::split(text, ",")) {
          std::string item = py::strip(piece);
          if (!item.empty()) out.push_back(std::move(item));
        }
        return out;
      }
      if (!val.is_array()) throw TypeError("'" + py_type(val) + "' object is not iterable");
      // Elements keep their type here; set_desk() checks them afterwards for symbols and sessions.
      for (const auto& item : val) out.push_back(item);
      return out;
    }
    case FieldType::Str:
      break;
  }
  return py::strip(py::str(val));
}

std::string Settings::set(const std::string& key, const Value& value, const std::string& desk) {
  std::string line;
  {
    // The lock covers check, write, save and a possible rollback as one step, so two changes
    // cannot interleave. It ends with this block, before paused_written() runs; a refused or
    // unsaved change throws and does not get that far.
    std::lock_guard lock(lock_);
    line = desk.empty() ? set_global(key, value) : set_desk(key, value, desk);
  }
  if (desk.empty() && key == "paused") paused_written();
  return line;
}

// Expects lock_ to be held by set(). All refusals come before the first write to data_ or the live
// configuration, so a refused value leaves both as they were.
std::string Settings::set_global(const std::string& key, const Value& value) {
  const FieldSpec* spec = find_field(key);
  if (spec == nullptr) throw ValueError("nepoznato podešavanje " + typed_name(key));
  Value v = _coerce(value, spec->type, spec->min, spec->max, spec->desc);

  auto choice = CHOICES.find(key);
  if (choice != CHOICES.end()) {
    // _coerce() has already trimmed the text, so " Pause " matches "pause" here. The loop runs
    // through all words even after a match, because the refusal lists them.
    v = py::lower(v.get<std::string>());
    bool allowed = false;
    std::vector<std::string> words;
    for (const auto& w : *choice) {
      words.push_back(w.get<std::string>());
      allowed = allowed || w == v;
    }
    if (!allowed) throw ValueError(spec->desc + ": dozvoljeno " + join(words, " / "));
  }

  // Cross-field risk rules; at most one applies. `companion` is a second field set to v.
  const char* companion = nullptr;
  if (spec->type == FieldType::Float) {
    const double x = v.get<double>();
    // The rules compare with the live configuration, not with data_, which holds just the fields
    // stored through changes.
    const auto root = cfg_.read();
    if (key == "profit_guard_keep_usd") {
      if (x > profit_guard_on_usd(*root)) {
        throw ValueError(
            "iznos koji se čuva ne može biti veći od praga na kom se zaštita uključuje");
      }
    } else if (key == "profit_guard_on_usd") {
      // Lowering the threshold below the kept amount is accepted and pulls that amount along: with
      // 20 kept, a new threshold of 10 sets both to 10.
      if (x < profit_guard_keep_usd(*root)) {
        companion = "profit_guard_keep_usd";
      }
    } else if (key == "profit_guard_exit_usd") {
      // Zero switches the exit off and so skips the comparison. Equality is refused here, unlike
      // for the kept amount.
      if (x != 0.0 && x <= profit_guard_on_usd(*root)) {
        throw ValueError("izlaz mora biti veći od praga na kom se zaštita uključuje");
      }
    } else if (key == "max_risk_per_trade_pct") {
      if (x < get_double(*root, {"risk", "risk_per_trade_pct"}, 1.0)) {
        throw ValueError("najveći rizik ne može biti manji od rizika po trejdu");
      }
    } else if (key == "risk_per_trade_pct") {
      // Raising the risk lifts the maximum with it: 3 against a maximum of 2.5 sets both to 3. The
      // opposite direction, a maximum below the risk, is refused above.
      if (x > get_double(*root, {"risk", "max_risk_per_trade_pct"}, 2.0)) {
        companion = "max_risk_per_trade_pct";
      }
    }
  }

  // The copy must be taken before data_ is touched; save_or_roll_back() puts it back whole.
  Value before = data_;
  ConfigWrites writes;
  if (companion != nullptr) data_[companion] = v;
  data_[key] = v;
  cfg_.update([&](Value& root) {
    if (companion != nullptr) {
      // A companion must be a name in the field table, since its section and key are read at once.
      const FieldSpec* other = find_field(companion);
      writes.write(root, {other->section, other->key}, v);
    }
    writes.write(root, {spec->section, spec->key}, v);
  });
  save_or_roll_back(std::move(before), writes);

  // The reply may be shown to the user, so the token appears masked; the full value went to data_
  // and the live configuration.
  std::string shown = key == "telegram_token" ? mask_token(v.get<std::string>()) : setting_text(v);
  return spec->desc + " = " + shown;
}

std::string Settings::set_desk(const std::string& key, const Value& value,
                               const std::string& desk) {
  // This snapshot stays in hand until the end: `entry` points into it and gives the desk's name
  // after the update.
  const auto root = cfg_.read();
  const Value* entry = configured_desk(*root, desk);
  if (entry == nullptr) throw ValueError("nepoznat tim " + typed_name(desk));
  const DeskFieldSpec* spec = find_desk_field(key);
  if (spec == nullptr) throw ValueError("nepoznato podešavanje " + typed_name(key));
  Value v = _coerce(value, spec->type, spec->min, spec->max, spec->desc);
  if (key == "symbols" || key == "shadow_symbols") {
    v = upper_symbols(v);
  } else if (key == "sessions") {
    v = session_pairs(v);
  }

  Value before = data_;
  // The first change to a desk creates both mappings. `before` was copied earlier, so a failed
  // save removes them again.
  Value& desks = data_["desks"];
  if (!desks.is_object()) desks = Value::object();
  Value& stored = desks[desk];
  if (!stored.is_object()) stored = Value::object();
  stored[key] = v;
  ConfigWrites writes;
  cfg_.update([&](Value& r) { writes.write(r, {"desks", desk, key}, v); });
  save_or_roll_back(std::move(before), writes);

  auto name = entry->find("name");
  // A desk with a missing or empty name is shown by its key.
  std::string shown = name != entry->end() && py::truthy(*name) ? py::str(*name) : desk;
  return shown + ": " + spec->desc + " = " + setting_text(v);
}

// data_ is restored as a whole, since lock_ keeps other changes out, but the live configuration
// can be written by others meanwhile, so there just the recorded writes are undone. The original
// exception goes on to the caller.
void Settings::save_or_roll_back(Value before, const ConfigWrites& writes) {
  try {
    save();
  } catch (...) {
    data_ = std::move(before);
    cfg_.update([&](Value& root) { writes.undo(root); });
    throw;
  }
}

std::vector<std::string> Settings::apply_profile(const Value& name) {
  const std::string lname = py::lower(py::str(name));
  auto profile = PROFILES.find(lname);
  if (profile == PROFILES.end()) throw ValueError("profil: mirno / umereno / agresivno");
  std::vector<std::string> lines;
  // The risk must go before the maximum. Coming down from 3.0 with a maximum of 3.5, a new maximum
  // of 1.5 would be refused while the risk is still 3.0. Going up, set() lifts the maximum itself,
  // and the next line gives it its final value.
  lines.push_back(set("risk_per_trade_pct", profile->at("risk_per_trade_pct")));
  lines.push_back(set("max_risk_per_trade_pct", profile->at("max_risk_per_trade_pct")));
  for (const auto& [key, v] : profile->items()) {
    if (key == "risk_per_trade_pct" || key == "max_risk_per_trade_pct") continue;
    lines.push_back(set(key, v));
  }
  std::lock_guard lock(lock_);
  Value before = data_;
  // The name is stored last, after every field has been saved. Its rollback needs data_ alone,
  // because the live configuration learns the name from publish_profile(), after the save.
  data_["profile"] = lname;
  try {
    save();
  } catch (...) {
    data_ = std::move(before);
    throw;
  }
  publish_profile();
  return lines;
}

}  // namespace brontix
