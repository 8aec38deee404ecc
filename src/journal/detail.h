#pragma once
// Small helpers shared by the journal's source files.
#include <cstddef>
#include <string>
#include <string_view>

#include "core/py.h"

namespace brontix::journal_detail {

// The first `n` code points of `text`, invalid UTF-8 replaced first so a cut never lands inside
// a broken sequence.
inline std::string clip(std::string_view text, std::size_t n) {
  if (py::valid_utf8(text)) return py::cut(text, n);
  return py::cut(py::fix_utf8(text), n);
}

// The smallest text above every text that begins with `prefix` (a non-empty ASCII prefix whose
// last character is below 0x7F): with it, "begins with prefix" becomes an index-friendly range.
inline std::string prefix_end(std::string prefix) {
  prefix.back() = static_cast<char>(prefix.back() + 1);
  return prefix;
}

}  // namespace brontix::journal_detail
