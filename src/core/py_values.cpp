// Python's truth value, str() and repr() of dynamic values, floats and texts.
#include <unicode/uchar.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "core/py.h"
#include "core/py_utf8.h"

namespace brontix::py {
namespace {

// Python's str.isprintable() for one code point: everything except the categories Cc, Cf, Cs,
// Co, Cn, Zl, Zp and Zs (the ASCII space excepted).
bool printable(char32_t c) {
  if (c == ' ') return true;
  // Plain ASCII is settled by range, without asking ICU. 7F is left to the table below, which
  // classes it as a control character.
  if (c < 0x7F) return c >= 0x20;
  switch (u_charType(static_cast<UChar32>(c))) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
    case U_SPACE_SEPARATOR:
      return false;
    default:
      return true;
  }
}

void hex_escape(std::string& out, char prefix, unsigned width, char32_t c) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "\\%c%0*x", prefix, static_cast<int>(width),
                static_cast<unsigned>(c));
  out += buf;
}

// quote_texts matters only for a text at the top level. Nested calls pass true, so the text a
// prints bare under str() while a list holding it prints as ['a']. The recursion goes as deep as
// the value is nested.
void append_repr(std::string& out, const Value& v, bool quote_texts) {
  switch (v.type()) {
    case Value::value_t::null:
      out += "None";
      return;
    case Value::value_t::boolean:
      out += v.get<bool>() ? "True" : "False";
      return;
    case Value::value_t::number_integer:
      out += std::to_string(v.get<std::int64_t>());
      return;
    case Value::value_t::number_unsigned:
      // Unsigned numbers need their own branch, since those above the largest int64 would come out
      // wrong through the signed one.
      out += std::to_string(v.get<std::uint64_t>());
      return;
    case Value::value_t::number_float:
      out += repr(v.get<double>());
      return;
    case Value::value_t::string:
      out += quote_texts ? repr(v.get_ref<const std::string&>()) : v.get<std::string>();
      return;
    case Value::value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& item : v) {
        if (!first) out += ", ";
        first = false;
        append_repr(out, item, true);
      }
      out += ']';
      return;
    }
    case Value::value_t::object: {
      out += '{';
      bool first = true;
      for (const auto& [key, item] : v.items()) {
        if (!first) out += ", ";
        first = false;
        out += repr(std::string_view(key));
        out += ": ";
        append_repr(out, item, true);
      }
      out += '}';
      return;
    }
    case Value::value_t::binary: {
      // Shown as the list of its byte values.
      Value list = Value::array();
      for (auto b : v.get_binary()) list.push_back(static_cast<int>(b));
      append_repr(out, list, true);
      return;
    }
    case Value::value_t::discarded:
      out += "None";
      return;
  }
}

}  // namespace

bool truthy(const Value& v) {
  switch (v.type()) {
    case Value::value_t::null:
    case Value::value_t::discarded:
      return false;
    case Value::value_t::boolean:
      return v.get<bool>();
    case Value::value_t::number_integer:
      return v.get<std::int64_t>() != 0;
    case Value::value_t::number_unsigned:
      return v.get<std::uint64_t>() != 0;
    case Value::value_t::number_float:
      // -0.0 equals 0.0 and is therefore false.
      return v.get<double>() != 0.0;  // NaN is true, as in Python
    case Value::value_t::string:
      return !v.get_ref<const std::string&>().empty();
    case Value::value_t::array:
    case Value::value_t::object:
      // Only the number of elements counts: a list holding a single null is true.
      return !v.empty();
    case Value::value_t::binary:
      return !v.get_binary().empty();
  }
  return false;
}

std::string str(const Value& v) {
  std::string out;
  append_repr(out, v, false);
  return out;
}

std::string repr(const Value& v) {
  std::string out;
  append_repr(out, v, true);
  return out;
}

std::string repr(double x) {
  // NaN and the infinities must leave here, because their texts have no exponent for the parsing
  // below to find.
  if (std::isnan(x)) return "nan";
  if (std::isinf(x)) return x > 0 ? "inf" : "-inf";
  // -0.0 compares equal to 0.0, so only the sign bit tells them apart.
  if (x == 0.0) return std::signbit(x) ? "-0.0" : "0.0";
  // Shortest round-trip digits in scientific form: "d[.ddd]e±XX".
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific);
  const std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  const bool negative = sci.front() == '-';
  const std::size_t epos = sci.find('e');
  std::string digits;
  // Drops the sign and the point and keeps the bare digits: -125.0 arrives as "-1.25e+02" and
  // leaves digits "125" with exponent 2.
  for (char c : sci.substr(negative ? 1 : 0, epos - (negative ? 1 : 0)))
    if (c != '.') digits += c;
  const int exp = std::atoi(std::string(sci.substr(epos + 1)).c_str());
  std::string out = negative ? "-" : "";
  const int n = static_cast<int>(digits.size());
  // Python writes plain decimals for exponents from -4 to 15: 0.0001 stays as it is while 0.00001
  // becomes "1e-05", and 1e15 is spelled out while 1e16 becomes "1e+16".
  if (exp >= -4 && exp < 16) {
    if (exp < 0) {
      out += "0.";
      // For 0.00125 the digits are "125" and the exponent is -3, so two zeros go between the point
      // and the digits.
      out.append(static_cast<std::size_t>(-exp - 1), '0');
      out += digits;
    } else if (exp + 1 >= n) {
      // All digits lie before the point. 1200.0 has digits "12" and exponent 3, so two zeros fill
      // it up to four places; the ".0" keeps it readable as a float and not an int.
      out += digits;
      out.append(static_cast<std::size_t>(exp + 1 - n), '0');
      out += ".0";
    } else {
      // The point falls inside the digits: 12.5 has "125" and exponent 1, so it is split after two
      // digits.
      out += digits.substr(0, static_cast<std::size_t>(exp + 1));
      out += '.';
      out += digits.substr(static_cast<std::size_t>(exp + 1));
    }
    return out;
  }
  out += digits[0];
  // A single digit gets no point, so the result is "1e+16" and not "1.e+16".
  if (n > 1) {
    out += '.';
    out += digits.substr(1);
  }
  char ebuf[16];
  // The sign is written separately and the exponent has at least two digits, so 1.5e-7 ends in
  // "e-07".
  std::snprintf(ebuf, sizeof ebuf, "e%c%02d", exp < 0 ? '-' : '+', std::abs(exp));
  out += ebuf;
  return out;
}

std::string repr(std::string_view s) {
  // Ill-formed bytes are replaced before anything is looked at, so the loop below walks whole
  // characters and prints U+FFFD in place of a bad byte.
  const std::string text = fix_utf8(s);
  const bool has_single = text.find('\'') != std::string::npos;
  const bool has_double = text.find('"') != std::string::npos;
  // Double quotes are chosen only when they save escaping: it's becomes "it's". A text with both
  // kinds stays in single quotes.
  const char quote = has_single && !has_double ? '"' : '\'';
  std::string out(1, quote);
  for (std::size_t i = 0; i < text.size();) {
    const auto st = utf8::decode(text, i);
    const char32_t c = st.cp;
    // Only the quote in use is escaped; the other kind is copied unchanged.
    if (c == static_cast<char32_t>(quote) || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (printable(c)) {
      out.append(text, i, st.size);
    } else if (c <= 0xFF) {
      hex_escape(out, 'x', 2, c);
    } else if (c <= 0xFFFF) {
      hex_escape(out, 'u', 4, c);
    } else {
      hex_escape(out, 'U', 8, c);
    }
    i += st.size;
  }
  out += quote;
  return out;
}

}  // namespace brontix::py
