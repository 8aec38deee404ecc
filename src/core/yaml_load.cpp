// parse_yaml: one YAML document read by yaml-cpp and resolved the way PyYAML's safe loader
// resolves it (YAML 1.1 plain scalars, merge keys, last duplicate key wins in the first key's
// place). Timestamps stay text.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdangling-pointer"
#include <yaml-cpp/depthguard.h>
#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/yaml.h>
#pragma GCC diagnostic pop

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "core/config_load.h"
#include "core/errors.h"
#include "core/py.h"
#include "core/py_utf8.h"

namespace brontix {
namespace {

constexpr std::string_view kTag = "tag:yaml.org,2002:";

// A compiled pattern matched against whole texts; immutable after construction, so one instance
// serves every thread (each match makes its own match data).
class Pattern {
 public:
  explicit Pattern(const char* pattern) {
    int err = 0;
    PCRE2_SIZE offset = 0;
    code_ = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern), PCRE2_ZERO_TERMINATED,
                          PCRE2_EXTENDED | PCRE2_ANCHORED | PCRE2_DOLLAR_ENDONLY, &err, &offset,
                          nullptr);
    if (!code_) throw std::logic_error("bad YAML resolver pattern");
  }
  ~Pattern() { pcre2_code_free(code_); }
  Pattern(const Pattern&) = delete;
  Pattern& operator=(const Pattern&) = delete;

  bool matches(std::string_view s) const {
    pcre2_match_data* md = pcre2_match_data_create_from_pattern(code_, nullptr);
    int rc =
        pcre2_match(code_, reinterpret_cast<PCRE2_SPTR>(s.data()), s.size(), 0, 0, md, nullptr);
    pcre2_match_data_free(md);
    return rc >= 0;
  }

 private:
  pcre2_code* code_ = nullptr;
};

// PyYAML's implicit resolvers for plain scalars (YAML 1.1).
const Pattern& bool_re() {
  static const Pattern p(
      R"(^(?:yes|Yes|YES|no|No|NO|true|True|TRUE|false|False|FALSE|on|On|ON|off|Off|OFF)$)");
  return p;
}
const Pattern& float_re() {
  static const Pattern p(R"(^(?:[-+]?(?:[0-9][0-9_]*)\.[0-9_]*(?:[eE][-+][0-9]+)?
      |\.[0-9][0-9_]*(?:[eE][-+][0-9]+)?
      |[-+]?[0-9][0-9_]*(?::[0-5]?[0-9])+\.[0-9_]*
      |[-+]?\.(?:inf|Inf|INF)
      |\.(?:nan|NaN|NAN))$)");
  return p;
}
const Pattern& int_re() {
  static const Pattern p(R"(^(?:[-+]?0b[0-1_]+
      |[-+]?0[0-7_]+
      |[-+]?(?:0|[1-9][0-9_]*)
      |[-+]?0x[0-9a-fA-F_]+
      |[-+]?[1-9][0-9_]*(?::[0-5]?[0-9])+)$)");
  return p;
}

// Error texts name the kind of fault only, never the text of the document (a configuration
// holds tokens); the builder adds the line and column.
[[noreturn]] void no_constructor() {
  throw ValueError("could not determine a constructor for the tag");
}

std::string without_underscores(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s)
    if (c != '_') out += c;
  return out;
}

// int(text, base) for plain digits; throws ValueError like Python.
unsigned __int128 parse_digits(std::string_view digits, int base) {
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v, base);
  if (digits.empty() || ec == std::errc::invalid_argument || end != digits.data() + digits.size())
    throw ValueError("invalid integer");
  if (ec == std::errc::result_out_of_range) throw ValueError("integer out of range");
  return v;
}

// PyYAML's construct_yaml_int: "_" dropped, sign, 0b / 0x / leading-0 octal / a:b:c base 60.
std::int64_t construct_int(std::string_view scalar) {
  std::string text = without_underscores(scalar);
  std::string_view v = text;
  int sign = 1;
  if (!v.empty() && v[0] == '-') sign = -1;
  if (!v.empty() && (v[0] == '-' || v[0] == '+')) v.remove_prefix(1);
  unsigned __int128 mag = 0;
  const unsigned __int128 limit = static_cast<unsigned __int128>(1) << 64;
  if (v == "0") {
    mag = 0;
  } else if (v.starts_with("0b")) {
    mag = parse_digits(v.substr(2), 2);
  } else if (v.starts_with("0x")) {
    mag = parse_digits(v.substr(2), 16);
  } else if (!v.empty() && v[0] == '0') {
    mag = parse_digits(v, 8);
  } else if (v.find(':') != std::string_view::npos) {
    unsigned __int128 base = 1;
    std::vector<std::string_view> parts;
    for (std::size_t start = 0;;) {
      std::size_t colon = v.find(':', start);
      parts.push_back(v.substr(start, colon - start));
      if (colon == std::string_view::npos) break;
      start = colon + 1;
    }
    for (auto it = parts.rbegin(); it != parts.rend(); ++it) {
      const unsigned __int128 d = parse_digits(*it, 10);
      if (d != 0) {
        if (base >= limit) throw ValueError("integer out of range");
        mag += d * base;
        if (mag >= limit) throw ValueError("integer out of range");
      }
      if (base < limit) base *= 60;
    }
  } else {
    mag = parse_digits(v, 10);
  }
  const unsigned __int128 max_pos = std::numeric_limits<std::int64_t>::max();
  if (mag > max_pos + (sign < 0 ? 1 : 0)) throw ValueError("integer out of range");
  if (sign < 0) return static_cast<std::int64_t>(-static_cast<__int128>(mag));
  return static_cast<std::int64_t>(mag);
}

// Python's float() of the texts this loader hands it (digits, '.', exponent, inf / nan words).
double python_float(std::string_view s) {
  double d = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), d);
  if (s.empty() || ec == std::errc::invalid_argument || end != s.data() + s.size())
    throw ValueError("invalid float");
  if (ec == std::errc::result_out_of_range) {
    // float() gives inf on overflow and 0.0 on underflow.
    const std::size_t e = s.find_first_of("eE");
    const bool tiny = e != std::string_view::npos && e + 1 < s.size() && s[e + 1] == '-';
    return tiny ? 0.0 : std::numeric_limits<double>::infinity();
  }
  return d;
}

// PyYAML's construct_yaml_float: "_" dropped, lower case, .inf / .nan, a:b:c.d base 60.
double construct_float(std::string_view scalar) {
  std::string text = py::lower(without_underscores(scalar));
  std::string_view v = text;
  double sign = 1;
  if (!v.empty() && v[0] == '-') sign = -1;
  if (!v.empty() && (v[0] == '-' || v[0] == '+')) v.remove_prefix(1);
  if (v == ".inf") return sign * std::numeric_limits<double>::infinity();
  if (v == ".nan") return std::numeric_limits<double>::quiet_NaN();
  if (v.find(':') != std::string_view::npos) {
    std::vector<double> digits;
    for (std::size_t start = 0;;) {
      std::size_t colon = v.find(':', start);
      digits.push_back(python_float(v.substr(start, colon - start)));
      if (colon == std::string_view::npos) break;
      start = colon + 1;
    }
    double value = 0.0, base = 1;
    for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
      value += *it * base;
      base *= 60;
    }
    return sign * value;
  }
  return sign * python_float(v);
}

bool construct_bool(std::string_view scalar) {
  std::string v = py::lower(scalar);
  if (v == "yes" || v == "true" || v == "on") return true;
  if (v == "no" || v == "false" || v == "off") return false;
  throw ValueError("invalid boolean");
}

// What a scalar (or null) node stands for: `key` allows the plain "=" (a text as a key).
Value construct_scalar(const YAML::Node& node, bool key) {
  const std::string& tag = node.Tag();
  if (node.IsNull()) {
    if (tag.empty() || tag == "?" || tag == "!" || tag == std::string(kTag) + "null")
      return nullptr;
    if (tag == std::string(kTag) + "str") return "";
  }
  const std::string text = node.IsNull() ? std::string() : node.Scalar();
  if (tag == "!") return text;
  if (tag == "?") {
    if (text.empty()) return nullptr;
    if (bool_re().matches(text)) return construct_bool(text);
    if (float_re().matches(text)) return construct_float(text);
    if (int_re().matches(text)) return construct_int(text);
    if (text == "~" || text == "null" || text == "Null" || text == "NULL") return nullptr;
    if (text == "<<") no_constructor();
    if (text == "=" && !key) no_constructor();
    return text;  // text, and timestamps kept as their text
  }
  if (!tag.starts_with(kTag)) no_constructor();
  const std::string_view name = std::string_view(tag).substr(kTag.size());
  if (name == "str" || name == "timestamp") return text;
  if (name == "int") return construct_int(text);
  if (name == "float") return construct_float(text);
  if (name == "bool") return construct_bool(text);
  if (name == "null") return nullptr;
  no_constructor();
}

// The text a mapping key becomes, as json.dumps writes a non-text key.
std::string key_text(const Value& k) {
  if (k.is_string()) return k.get<std::string>();
  if (k.is_null()) return "null";
  if (k.is_boolean()) return k.get<bool>() ? "true" : "false";
  if (k.is_number_float()) {
    double d = k.get<double>();
    if (std::isnan(d)) return "NaN";
    if (std::isinf(d)) return d > 0 ? "Infinity" : "-Infinity";
    return py::repr(d);
  }
  return std::to_string(k.get<std::int64_t>());
}

bool is_merge_key(const YAML::Node& key) {
  return key.IsScalar() &&
         ((key.Tag() == "?" && key.Scalar() == "<<") || key.Tag() == std::string(kTag) + "merge");
}

// "line L, column C: what" for a place in the document.
std::string at(const YAML::Mark& mark, const std::string& what) {
  if (mark.is_null()) return what;
  return "line " + std::to_string(mark.line + 1) + ", column " + std::to_string(mark.column + 1) +
         ": " + what;
}

// Builds values from the document's nodes. Aliases are expanded by copying, so the builder
// bounds what a document may expand to: nesting up to kMaxNesting levels, at most kMaxValues
// values and kMaxTextBytes bytes of texts and keys in all.
class Builder {
 public:
  static constexpr std::size_t kMaxValues = 200000;
  static constexpr std::size_t kMaxTextBytes = 64u << 20;

  Value build(const YAML::Node& node) {
    if (++values_ > kMaxValues) {
      fail(node,
           "the document expands to more than " + std::to_string(kMaxValues) + " values (aliases)");
    }
    switch (node.Type()) {
      case YAML::NodeType::Sequence: {
        check_tag(node, "seq");
        Enter guard(*this, node, true);
        Value out = Value::array();
        for (const auto& item : node) out.push_back(build(item));
        return out;
      }
      case YAML::NodeType::Map: {
        check_tag(node, "map");
        Enter guard(*this, node, true);
        std::vector<std::pair<YAML::Node, YAML::Node>> pairs;
        flatten(node, pairs);
        Value out = Value::object();
        for (const auto& [k, v] : pairs) {
          if (!k.IsScalar() && !k.IsNull()) fail(k, "found unhashable key");
          Value value = build(v);
          std::string key = key_text(scalar(k, true));
          add_text(k, key.size());
          out[std::move(key)] = std::move(value);
        }
        return out;
      }
      case YAML::NodeType::Undefined:
        return nullptr;
      default: {
        Value v = scalar(node, false);
        if (v.is_string()) add_text(node, v.get_ref<const std::string&>().size());
        return v;
      }
    }
  }

 private:
  [[noreturn]] static void fail(const YAML::Node& node, const std::string& what) {
    throw ValueError(at(node.Mark(), what));
  }

  static Value scalar(const YAML::Node& node, bool key) {
    try {
      return construct_scalar(node, key);
    } catch (const ValueError& e) {
      fail(node, e.what());
    }
  }

  void add_text(const YAML::Node& node, std::size_t bytes) {
    text_bytes_ += bytes;
    if (text_bytes_ > kMaxTextBytes) {
      fail(node, "the document expands to more than " + std::to_string(kMaxTextBytes >> 20) +
                     " MiB of text (aliases)");
    }
  }

  // Marks a collection as being built, so an alias back into it is reported instead of looping;
  // `nests` counts it as one more level of the result.
  struct Enter {
    Enter(Builder& b, const YAML::Node& n, bool nests) : b(b), nests(nests) {
      for (const auto& open : b.open_)
        if (open.is(n)) fail(n, "recursive alias in YAML document");
      if (nests && ++b.depth_ > kMaxNesting) {
        --b.depth_;
        fail(n, "nested too deeply");
      }
      b.open_.push_back(n);
    }
    ~Enter() {
      b.open_.pop_back();
      if (nests) --b.depth_;
    }
    Builder& b;
    bool nests;
  };

  static void check_tag(const YAML::Node& node, std::string_view kind) {
    const std::string& tag = node.Tag();
    if (tag == "?" || tag == "!" || tag.empty()) return;
    if (tag == std::string(kTag) + std::string(kind)) return;
    fail(node, "could not determine a constructor for the tag");
  }

  // The key/value pairs of a mapping with merge keys expanded as PyYAML's flatten_mapping does:
  // merged pairs first (a list of mappings in reverse order), then the mapping's own pairs.
  void flatten(const YAML::Node& map, std::vector<std::pair<YAML::Node, YAML::Node>>& out) {
    std::vector<std::pair<YAML::Node, YAML::Node>> merged, own;
    for (const auto& kv : map) {
      if (!is_merge_key(kv.first)) {
        own.emplace_back(kv.first, kv.second);
        continue;
      }
      const YAML::Node& value = kv.second;
      if (value.IsMap()) {
        Enter guard(*this, value, false);
        flatten(value, merged);
      } else if (value.IsSequence()) {
        std::vector<std::vector<std::pair<YAML::Node, YAML::Node>>> parts;
        for (const auto& sub : value) {
          if (!sub.IsMap()) fail(sub, "expected a mapping for merging");
          Enter guard(*this, sub, false);
          flatten(sub, parts.emplace_back());
        }
        for (auto it = parts.rbegin(); it != parts.rend(); ++it)
          merged.insert(merged.end(), it->begin(), it->end());
      } else {
        fail(value, "expected a mapping or list of mappings for merging");
      }
      if (merged.size() + own.size() > kMaxValues) {
        fail(map, "the document expands to more than " + std::to_string(kMaxValues) +
                      " values (aliases)");
      }
    }
    out.insert(out.end(), merged.begin(), merged.end());
    out.insert(out.end(), own.begin(), own.end());
  }

  std::vector<YAML::Node> open_;
  int depth_ = 0;
  std::size_t values_ = 0;
  std::size_t text_bytes_ = 0;
};

// The text of a parser error: its place and its kind. yaml-cpp appends the offending text to a
// few of its messages after ": "; that part is left out.
std::string parse_error_text(const YAML::Exception& e) {
  if (dynamic_cast<const YAML::DeepRecursion*>(&e) != nullptr)
    return at(e.mark, "nested too deeply");
  std::string kind = e.msg.substr(0, e.msg.find(": "));
  kind = kind.substr(0, kind.find(" (key"));
  return at(e.mark, kind);
}

// Counts documents without building them.
struct NoEvents : YAML::EventHandler {
  void OnDocumentStart(const YAML::Mark&) override {}
  void OnDocumentEnd() override {}
  void OnNull(const YAML::Mark&, YAML::anchor_t) override {}
  void OnAlias(const YAML::Mark&, YAML::anchor_t) override {}
  void OnScalar(const YAML::Mark&, const std::string&, YAML::anchor_t,
                const std::string&) override {}
  void OnSequenceStart(const YAML::Mark&, const std::string&, YAML::anchor_t,
                       YAML::EmitterStyle::value) override {}
  void OnSequenceEnd() override {}
  void OnMapStart(const YAML::Mark&, const std::string&, YAML::anchor_t,
                  YAML::EmitterStyle::value) override {}
  void OnMapEnd() override {}
};

// PyYAML's reader refuses control characters other than tab, LF and CR, and U+FFFE / U+FFFF.
void check_printable(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    py::utf8::Step st = py::utf8::decode(text, i);
    const char32_t c = st.cp;
    const bool ok = c == 0x09 || c == 0x0A || c == 0x0D || (c >= 0x20 && c <= 0x7E) || c == 0x85 ||
                    (c >= 0xA0 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) || c >= 0x10000;
    if (!ok) {
      char msg[128];
      std::snprintf(msg, sizeof msg,
                    "unacceptable character #x%04x: special characters are not allowed "
                    "(position %zu)",
                    static_cast<unsigned>(c), i);
      throw ValueError(msg);
    }
    i += st.size;
  }
}

}  // namespace

Value parse_yaml(std::string_view text) {
  if (!py::valid_utf8(text)) throw ValueError("YAML text is not valid UTF-8");
  check_printable(text);
  const std::string copy(text);
  YAML::Node doc;
  try {
    // The stream must hold one document. yaml-cpp's reader of all documents can loop for ever on
    // some malformed streams (a "," after a list), so the documents are counted, at most two.
    std::istringstream in(copy);
    YAML::Parser parser(in);
    NoEvents none;
    if (!parser.HandleNextDocument(none)) return nullptr;
    if (parser.HandleNextDocument(none)) {
      throw ValueError("expected a single document in the stream");
    }
    doc = YAML::Load(copy);
  } catch (const YAML::Exception& e) {
    throw ValueError(parse_error_text(e));
  }
  try {
    return Builder().build(doc);
  } catch (const YAML::Exception& e) {
    throw ValueError(parse_error_text(e));
  }
}

}  // namespace brontix
