// Python's number rules: round() half-even on the exact binary value, float() and int() of texts.
#include <unicode/uchar.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <optional>

#include "core/errors.h"
#include "core/py.h"
#include "core/py_utf8.h"

namespace brontix::py {
namespace {

constexpr int kMaxDigits = 323;   // beyond this round(x, n) is x itself
constexpr int kMinDigits = -308;  // below this round(x, n) is a zero

// Exact fixed-point text of |x| with `precision` digits after the point (locale-free).
std::string fixed_text(double x, int precision) {
  std::string buf(static_cast<std::size_t>(precision) + 330, '\0');
  const auto res = std::to_chars(buf.data(), buf.data() + buf.size(), std::fabs(x),
                                 std::chars_format::fixed, precision);
  buf.resize(static_cast<std::size_t>(res.ptr - buf.data()));
  return buf;
}

double read_double(const std::string& text) {
  double v = 0;
  const auto res = std::from_chars(text.data(), text.data() + text.size(), v);
  if (res.ec == std::errc::result_out_of_range)
    throw ValueError("rounded value too large to represent");
  return v;
}

// Rounds |x| half-even to a multiple of 10^k (k >= 1) and answers the digits of the multiple.
std::string round_to_tens(double x, int k) {
  const double ax = std::fabs(x);
  // Values of 2^53 and more are integers; below that 60 fraction digits hold the exact value.
  const std::string text = fixed_text(ax, ax >= 9007199254740992.0 ? 0 : 60);
  const std::size_t point = text.find('.');
  std::string whole = text.substr(0, point);
  const std::string frac = point == std::string::npos ? "" : text.substr(point + 1);
  const auto uk = static_cast<std::size_t>(k);
  if (whole.size() < uk + 1) whole.insert(0, uk + 1 - whole.size(), '0');
  std::string head = whole.substr(0, whole.size() - uk);
  const std::string tail = whole.substr(whole.size() - uk) + frac;
  bool up = tail[0] > '5';
  if (tail[0] == '5') {
    const bool rest_zero = tail.find_first_not_of('0', 1) == std::string::npos;
    up = !rest_zero || (head.back() - '0') % 2 == 1;
  }
  if (up) {
    std::size_t i = head.size();
    while (i > 0 && head[i - 1] == '9') head[--i] = '0';
    if (i == 0) {
      head.insert(0, 1, '1');
    } else {
      ++head[i - 1];
    }
  }
  return head;
}

// The ASCII form Python's float()/int() work on: Unicode white space becomes ' ', Unicode decimal
// digits become ASCII digits; nullopt for any other non-ASCII character.
std::optional<std::string> ascii_form(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto st = utf8::decode(text, i);
    i += st.size;
    if (!st.valid) return std::nullopt;
    if (st.cp < 127) {
      out += static_cast<char>(st.cp);
    } else if (utf8::is_space(st.cp)) {
      out += ' ';
    } else if (u_charType(static_cast<UChar32>(st.cp)) == U_DECIMAL_DIGIT_NUMBER) {
      out += static_cast<char>('0' + u_charDigitValue(static_cast<UChar32>(st.cp)));
    } else {
      return std::nullopt;
    }
  }
  return out;
}

bool ascii_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool digit(char c) { return c >= '0' && c <= '9'; }

std::string_view strip_ascii(std::string_view s) {
  while (!s.empty() && ascii_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && ascii_space(s.back())) s.remove_suffix(1);
  return s;
}

bool equals_nocase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if ((a[i] | 0x20) != b[i]) return false;
  return true;
}

std::optional<double> parse_float(std::string_view text) {
  const auto ascii = ascii_form(text);
  if (!ascii) return std::nullopt;
  const std::string_view s = strip_ascii(*ascii);
  // "_" only between two digits.
  std::string clean;
  char prev = '\0';
  for (char c : s) {
    if (c == '_') {
      if (!digit(prev)) return std::nullopt;
    } else {
      if (prev == '_' && !digit(c)) return std::nullopt;
      clean += c;
    }
    prev = c;
  }
  if (prev == '_') return std::nullopt;
  std::string_view body = clean;
  bool negative = false;
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
    negative = body[0] == '-';
    body.remove_prefix(1);
  }
  const double sign = negative ? -1.0 : 1.0;
  if (equals_nocase(body, "inf") || equals_nocase(body, "infinity"))
    return sign * std::numeric_limits<double>::infinity();
  if (equals_nocase(body, "nan"))
    return std::copysign(std::numeric_limits<double>::quiet_NaN(), sign);
  // digits [. digits] | . digits, then an optional exponent with at least one digit.
  std::size_t i = 0, mantissa_digits = 0;
  long first_nonzero = -1;  // position of the first non-zero digit relative to the point
  long int_digits = 0;
  while (i < body.size() && digit(body[i])) {
    if (first_nonzero < 0 && body[i] != '0') first_nonzero = int_digits;
    ++i, ++mantissa_digits, ++int_digits;
  }
  long frac_digits = 0;
  if (i < body.size() && body[i] == '.') {
    ++i;
    while (i < body.size() && digit(body[i])) {
      if (first_nonzero < 0 && body[i] != '0') first_nonzero = int_digits + frac_digits;
      ++i, ++mantissa_digits, ++frac_digits;
    }
  }
  if (mantissa_digits == 0) return std::nullopt;
  long exponent = 0;
  if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    std::size_t j = i + 1;
    bool exp_negative = false;
    if (j < body.size() && (body[j] == '+' || body[j] == '-')) exp_negative = body[j++] == '-';
    if (j >= body.size() || !digit(body[j])) return std::nullopt;
    for (; j < body.size() && digit(body[j]); ++j)
      if (exponent < 100000) exponent = exponent * 10 + (body[j] - '0');
    if (exp_negative) exponent = -exponent;
    i = j;
  }
  if (i != body.size()) return std::nullopt;
  double v = 0;
  const auto res = std::from_chars(body.data(), body.data() + body.size(), v);
  if (res.ec == std::errc::result_out_of_range) {
    // Decimal magnitude of the leading digit decides between overflow and underflow.
    const long magnitude = int_digits - first_nonzero + exponent;
    v = magnitude > 0 ? std::numeric_limits<double>::infinity() : 0.0;
  } else if (res.ec != std::errc() || res.ptr != body.data() + body.size()) {
    return std::nullopt;
  }
  return sign * v;
}

std::optional<std::int64_t> parse_int(std::string_view text) {
  const auto ascii = ascii_form(text);
  if (!ascii) return std::nullopt;
  std::string_view s = strip_ascii(*ascii);
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty() || !digit(s[0])) return std::nullopt;
  std::string digits;
  char prev = '\0';
  for (char c : s) {
    if (c == '_') {
      if (!digit(prev)) return std::nullopt;
    } else if (digit(c)) {
      digits += c;
    } else {
      return std::nullopt;
    }
    prev = c;
  }
  if (prev == '_') return std::nullopt;
  if (negative) digits.insert(0, 1, '-');
  std::int64_t v = 0;
  const auto res = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  if (res.ec == std::errc::result_out_of_range)
    throw ValueError("Python int too large to convert to C long");
  return v;
}

const char* type_name(const Value& v) {
  switch (v.type()) {
    case Value::value_t::null:
      return "NoneType";
    case Value::value_t::array:
      return "list";
    case Value::value_t::object:
      return "dict";
    case Value::value_t::binary:
      return "bytes";
    default:
      return "object";
  }
}

std::int64_t float_to_int(double x) {
  if (std::isnan(x)) throw ValueError("cannot convert float NaN to integer");
  if (std::isinf(x)) throw ValueError("cannot convert float infinity to integer");
  if (x >= 9223372036854775808.0 || x < -9223372036854775808.0)
    throw ValueError("Python int too large to convert to C long");
  return static_cast<std::int64_t>(x);
}

constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                             1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// The rounding error of the product p = a * b (Dekker's exact product: a * b == p + error).
double product_error(double a, double b, double p) {
  constexpr double kSplit = 134217729.0;  // 2^27 + 1
  const double ca = kSplit * a, cb = kSplit * b;
  const double ah = ca - (ca - a), al = a - ah;
  const double bh = cb - (cb - b), bl = b - bh;
  return ((ah * bh - p) + ah * bl + al * bh) + al * bl;
}

// round(x, n) for 0 <= n <= 22 and |x| * 10^n < 2^52 without text: the scaled value's exact
// fraction decides the direction, and q / 10^n is the correctly rounded value of the decimal.
// Answers nullopt outside that range.
std::optional<double> round_fast(double x, int n) {
  if (n < 0 || n > 22 || x != x) return std::nullopt;
  const double scale = kPow10[n];
  const double ax = std::fabs(x);
  const double p = ax * scale;
  if (!(p < 0x1p52)) return std::nullopt;
  // ax * scale == p + err exactly. A non-zero s (fraction of p minus a half) is at least p's unit
  // in the last place while |err| is at most half of it, so err decides only when s is 0.
  const double err = product_error(ax, scale, p);
  const double whole = std::floor(p);
  const double s = (p - whole) - 0.5;
  double q = whole;
  if (s > 0.0 || (s == 0.0 && err > 0.0)) {
    q = whole + 1.0;
  } else if (s == 0.0 && err == 0.0 && std::fmod(whole, 2.0) != 0.0) {
    q = whole + 1.0;  // an exact tie goes to the even neighbour
  }
  const double r = q / scale;
  return std::signbit(x) ? -r : r;
}

}  // namespace

double round_by_text(double x, int n) {
  if (!std::isfinite(x) || n > kMaxDigits) return x;
  if (n < kMinDigits) return 0.0 * x;
  const std::string sign = std::signbit(x) ? "-" : "";
  if (n >= 0) return read_double(sign + fixed_text(x, n));
  return read_double(sign + round_to_tens(x, -n) + "e" + std::to_string(-n));
}

double round(double x, int n) {
  if (auto r = round_fast(x, n)) return *r;
  return round_by_text(x, n);
}

std::int64_t round(double x) { return float_to_int(std::nearbyint(x)); }

std::optional<double> try_float(std::string_view text) { return parse_float(text); }

double to_float(std::string_view text) {
  if (auto v = parse_float(text)) return *v;
  throw ValueError("could not convert string to float: " + repr(text));
}

std::int64_t to_int(std::string_view text) {
  if (auto v = parse_int(text)) return *v;
  throw ValueError("invalid literal for int() with base 10: " + cut(repr(text), 200));
}

double to_float(const Value& v) {
  switch (v.type()) {
    case Value::value_t::boolean:
      return v.get<bool>() ? 1.0 : 0.0;
    case Value::value_t::number_integer:
      return static_cast<double>(v.get<std::int64_t>());
    case Value::value_t::number_unsigned:
      return static_cast<double>(v.get<std::uint64_t>());
    case Value::value_t::number_float:
      return v.get<double>();
    case Value::value_t::string:
      return to_float(std::string_view(v.get_ref<const std::string&>()));
    default:
      throw TypeError(std::string("float() argument must be a string or a real number, not '") +
                      type_name(v) + "'");
  }
}

std::int64_t to_int(const Value& v) {
  switch (v.type()) {
    case Value::value_t::boolean:
      return v.get<bool>() ? 1 : 0;
    case Value::value_t::number_integer:
      return v.get<std::int64_t>();
    case Value::value_t::number_unsigned: {
      const auto u = v.get<std::uint64_t>();
      if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        throw ValueError("Python int too large to convert to C long");
      return static_cast<std::int64_t>(u);
    }
    case Value::value_t::number_float:
      return float_to_int(v.get<double>());
    case Value::value_t::string:
      return to_int(std::string_view(v.get_ref<const std::string&>()));
    default:
      throw TypeError(
          std::string(
              "int() argument must be a string, a bytes-like object or a real number, not '") +
          type_name(v) + "'");
  }
}

}  // namespace brontix::py
