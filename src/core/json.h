#pragma once
// JSON text exactly as Python's json.dumps writes it, and JSON reading.
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/value.h"

namespace brontix::py {

struct DumpOptions {
  // None: one line. N: newline and N blanks per level (0 gives newlines, no indent).
  std::optional<int> indent;
  // Escape every non-ASCII character as \uXXXX (surrogate pairs above U+FFFF).
  bool ensure_ascii = true;
  // (item, key) separators; when unset: (", ", ": ") without indent, (",", ": ") with it.
  std::optional<std::pair<std::string, std::string>> separators;
};

// json.dumps(v, ...). Floats use Python's repr; non-finite floats are written as null.
std::string dumps(const Value& v, const DumpOptions& opt = {});

// json.loads(text), with the bare words NaN, Infinity and -Infinity read as floats and integers
// beyond 64 bits read as floats. Throws ValueError on malformed text, naming the kind of fault
// and its place as Python does ("Expecting ',' delimiter: line 3 column 5 (char 20)") but never
// quoting the text; also for text that is not UTF-8 inside a string and for lists and mappings
// nested deeper than kMaxNesting.
Value loads(std::string_view text);

}  // namespace brontix::py
