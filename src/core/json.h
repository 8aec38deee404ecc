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

// json.loads(text). Throws ValueError on malformed text.
Value loads(std::string_view text);

}  // namespace brontix::py
