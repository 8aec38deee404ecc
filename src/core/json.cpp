// JSON text as Python's json.dumps writes it, and JSON reading as json.loads does.
#include "core/json.h"

#include <cmath>
#include <cstdio>
#include <limits>

#include "core/errors.h"
#include "core/py.h"
#include "core/py_utf8.h"

namespace brontix::py {
namespace {

void escape_u(std::string& out, unsigned unit) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "\\u%04x", unit);
  out += buf;
}

void write_string(std::string& out, std::string_view raw, bool ensure_ascii) {
  std::string fixed;
  if (!valid_utf8(raw)) {
    fixed = fix_utf8(raw);
    raw = fixed;
  }
  out += '"';
  for (std::size_t i = 0; i < raw.size();) {
    const auto st = utf8::decode(raw, i);
    const char32_t c = st.cp;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      default:
        if (c < 0x20 || (ensure_ascii && c >= 0x7F && c <= 0xFFFF)) {
          escape_u(out, static_cast<unsigned>(c));
        } else if (ensure_ascii && c > 0xFFFF) {
          const char32_t v = c - 0x10000;
          escape_u(out, 0xD800 | static_cast<unsigned>(v >> 10));
          escape_u(out, 0xDC00 | static_cast<unsigned>(v & 0x3FF));
        } else {
          out.append(raw, i, st.size);
        }
    }
    i += st.size;
  }
  out += '"';
}

struct Writer {
  const DumpOptions& opt;
  std::string item_sep, key_sep;
  std::string out;

  void newline(int level) {
    out += '\n';
    out.append(static_cast<std::size_t>(std::max(0, *opt.indent) * level), ' ');
  }

  void write(const Value& v, int level) {
    switch (v.type()) {
      case Value::value_t::null:
      case Value::value_t::discarded:
        out += "null";
        return;
      case Value::value_t::boolean:
        out += v.get<bool>() ? "true" : "false";
        return;
      case Value::value_t::number_integer:
        out += std::to_string(v.get<std::int64_t>());
        return;
      case Value::value_t::number_unsigned:
        out += std::to_string(v.get<std::uint64_t>());
        return;
      case Value::value_t::number_float: {
        const double x = v.get<double>();
        out += std::isfinite(x) ? repr(x) : "null";
        return;
      }
      case Value::value_t::string:
        write_string(out, v.get_ref<const std::string&>(), opt.ensure_ascii);
        return;
      case Value::value_t::binary:
        throw TypeError("Object of type bytes is not JSON serializable");
      case Value::value_t::array:
      case Value::value_t::object:
        break;
    }
    const bool is_object = v.is_object();
    if (v.empty()) {
      out += is_object ? "{}" : "[]";
      return;
    }
    out += is_object ? '{' : '[';
    if (opt.indent) newline(level + 1);
    bool first = true;
    if (is_object) {
      for (const auto& [key, item] : v.items()) {
        if (!first) separator(level + 1);
        first = false;
        write_string(out, key, opt.ensure_ascii);
        out += key_sep;
        write(item, level + 1);
      }
    } else {
      for (const auto& item : v) {
        if (!first) separator(level + 1);
        first = false;
        write(item, level + 1);
      }
    }
    if (opt.indent) newline(level);
    out += is_object ? '}' : ']';
  }

  void separator(int level) {
    out += item_sep;
    if (opt.indent) newline(level);
  }
};

// Python's json.loads also reads the bare words NaN, Infinity and -Infinity. They are swapped for
// marker strings before parsing and back to floats afterwards.
// The JSON text of the marker prefix and the parsed prefix.
constexpr std::string_view kMarkerJson = "\\u0000brontix:";
constexpr std::string_view kMarker{"\0brontix:", 9};

bool has_special_words(std::string_view text, std::string& rewritten) {
  bool found = false;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\' && i + 1 < text.size()) {
        rewritten += c;
        rewritten += text[++i];
        continue;
      }
      if (c == '"') in_string = false;
      rewritten += c;
      continue;
    }
    if (c == '"') in_string = true;
    for (std::string_view word : {"NaN", "Infinity", "-Infinity"}) {
      if (text.substr(i, word.size()) == word) {
        rewritten += '"';
        rewritten += kMarkerJson;
        rewritten += word;
        rewritten += '"';
        i += word.size() - 1;
        found = true;
        goto next;
      }
    }
    rewritten += c;
  next:;
  }
  return found;
}

void restore_special_words(Value& v) {
  if (v.is_string()) {
    const auto& s = v.get_ref<const std::string&>();
    if (s.size() > kMarker.size() && s.compare(0, kMarker.size(), kMarker) == 0) {
      const std::string word = s.substr(kMarker.size());
      const double inf = std::numeric_limits<double>::infinity();
      v = word == "NaN"        ? std::numeric_limits<double>::quiet_NaN()
          : word == "Infinity" ? inf
                               : -inf;
    }
  } else if (v.is_structured()) {
    for (auto& item : v) restore_special_words(item);
  }
}

}  // namespace

std::string dumps(const Value& v, const DumpOptions& opt) {
  Writer w{opt, {}, {}, {}};
  if (opt.separators) {
    w.item_sep = opt.separators->first;
    w.key_sep = opt.separators->second;
  } else {
    w.item_sep = opt.indent ? "," : ", ";
    w.key_sep = ": ";
  }
  w.write(v, 0);
  return std::move(w.out);
}

Value loads(std::string_view text) {
  try {
    std::string rewritten;
    if (text.find_first_of("NI") != std::string_view::npos && has_special_words(text, rewritten)) {
      Value v = Value::parse(rewritten);
      restore_special_words(v);
      return v;
    }
    return Value::parse(text);
  } catch (const Value::parse_error& e) {
    throw ValueError(e.what());
  }
}

}  // namespace brontix::py
