// Fixed-decimal number texts as Python's format(x, ".Nf") writes them.
#include <charconv>
#include <cmath>
#include <string>

#include "core/py.h"

namespace brontix::py {

// Writes a double with a set number of decimals through std::to_chars and builds the signed and
// dollar forms on that text; the 340 spare characters hold the largest double's 309 integer
// digits, its sign and the point.
std::string fixed(double x, int decimals) {
  if (std::isnan(x)) return "nan";
  if (std::isinf(x)) return x < 0 ? "-inf" : "inf";
  if (decimals < 0) decimals = 0;
  std::string buf(static_cast<std::size_t>(decimals) + 340, '\0');
  const auto res =
      std::to_chars(buf.data(), buf.data() + buf.size(), x, std::chars_format::fixed, decimals);
  buf.resize(static_cast<std::size_t>(res.ptr - buf.data()));
  return buf;
}

std::string signed_fixed(double x, int decimals) {
  std::string text = fixed(x, decimals);
  if (text.front() != '-') text.insert(text.begin(), '+');
  return text;
}

std::string amount(double x) { return fixed(x, x == std::nearbyint(x) ? 0 : 2); }

}  // namespace brontix::py
