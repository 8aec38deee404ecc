#pragma once
// Python's rules for values, numbers, text and time, made explicit. Every module uses these
// instead of ad-hoc code, so texts and numbers come out exactly as the Python rules give them.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/value.h"

namespace brontix::py {

// ---- values ----
// False for null, false, 0, 0.0, "", [], {}; true otherwise.
bool truthy(const Value& v);
// str() of a value: "True", "None", "2.0", "abc", "['XAUUSD']", "{'a': 1}".
std::string str(const Value& v);
// repr() of a value: like str() but texts are quoted ("'abc'").
std::string repr(const Value& v);
// repr() of a float: shortest round-trip digits, fixed when the decimal exponent is in [-4, 16)
// else "1e-05" / "1e+16"; ".0" on integral fixed output; "inf", "-inf", "nan".
std::string repr(double x);
// repr() of a text: Python's quoting and escapes.
std::string repr(std::string_view s);
// (Texts given as std::string or literals pick the text overloads, not the Value ones.)
inline std::string repr(const std::string& s) { return repr(std::string_view(s)); }
inline std::string repr(const char* s) { return repr(std::string_view(s)); }

// ---- numbers ----
// round(x, n): correctly rounded half-even on the exact binary value. n may be negative.
double round(double x, int n);
// The same through the decimal text of x (the reference the fast path of round(x, n) is checked
// against).
double round_by_text(double x, int n);
// round(x) with no digits: the nearest integer, ties to even.
std::int64_t round(double x);
// format(x, ".Nf") (and "%.Nf"): N decimals of the exact binary value rounded half-even, a minus
// sign kept on a negative value that rounds to zero ("-0.00"); "inf", "-inf", "nan".
std::string fixed(double x, int decimals);
// format(x, "+.Nf"): the same with a sign always ("+0.00", "-1.50", "+inf", "+nan").
std::string signed_fixed(double x, int decimals);
// A dollar amount as confirmations write it: a whole one with no decimals, any other with two
// (0.5 is "0.50", never "0", which would read as no amount at all).
std::string amount(double x);
// float(text): blanks around, sign, "_" between digits, inf/infinity/nan words in any case.
// Throws ValueError("could not convert string to float: '<text>'").
double to_float(std::string_view text);
// The same, answering nullopt instead of throwing.
std::optional<double> try_float(std::string_view text);
// int(text): base 10, blanks around, sign, "_" between digits.
// Throws ValueError("invalid literal for int() with base 10: '<text>'").
std::int64_t to_int(std::string_view text);
// float(value) / int(value) of a dynamic value (bool, int, float, or text by the rules above).
// Throws ValueError or TypeError as Python would.
double to_float(const Value& v);
std::int64_t to_int(const Value& v);
inline double to_float(const std::string& text) { return to_float(std::string_view(text)); }
inline double to_float(const char* text) { return to_float(std::string_view(text)); }
inline std::int64_t to_int(const std::string& text) { return to_int(std::string_view(text)); }
inline std::int64_t to_int(const char* text) { return to_int(std::string_view(text)); }

// ---- text ----
// Unicode white space per Python's str.isspace().
std::string strip(std::string_view s);
std::string lstrip(std::string_view s);
std::string rstrip(std::string_view s);
// strip(chars): removes any of the code points in `chars` from both ends.
std::string strip(std::string_view s, std::string_view chars);
// split() with no separator: runs of Unicode white space, no empty parts.
std::vector<std::string> split(std::string_view s);
// split(sep, maxsplit): maxsplit < 0 means no limit.
std::vector<std::string> split(std::string_view s, std::string_view sep, int maxsplit = -1);
// Full Unicode case mapping ("ß".upper() == "SS").
std::string upper(std::string_view s);
std::string lower(std::string_view s);
// Number of code points.
std::size_t len(std::string_view s);
// The first n code points (s[:n]); never splits a UTF-8 sequence.
std::string cut(std::string_view s, std::size_t n);
// Replaces every invalid UTF-8 sequence with U+FFFD.
std::string fix_utf8(std::string_view s);
bool valid_utf8(std::string_view s);

// ---- time ----
// A naive date-time (no zone) at microsecond resolution. UTC values use the same type.
using DateTime = std::chrono::sys_time<std::chrono::microseconds>;

// A parsed date-time with the offset when the format had %z.
struct Parsed {
  DateTime time;  // the wall-clock fields as written, not shifted by the offset
  std::optional<std::chrono::seconds> utcoffset;
};
// datetime.strptime(text, format) for the directives %Y %m %d %H %M %S %f %z %a %A %b %B %y %j
// %p %I %%, with CPython's leniency (one-digit fields, no padding needed) and strictness (whole
// text consumed). Throws ValueError with CPython's message.
Parsed strptime(std::string_view text, std::string_view format);
// strftime with the usual directives including %G, %V, %u, %a, %b, %j, %f.
std::string strftime(DateTime t, std::string_view format);
// isoformat(): "YYYY-MM-DDTHH:MM:SS[.ffffff][+HH:MM]"; the fraction only when not zero; the
// offset only when given ("+00:00" for UTC).
std::string isoformat(DateTime t, std::optional<std::chrono::seconds> utcoffset = std::nullopt);
// Monday = 0 .. Sunday = 6.
int weekday(DateTime t);
// ISO week text "%G-W%V", e.g. "2026-W51".
std::string iso_week(DateTime t);

}  // namespace brontix::py
