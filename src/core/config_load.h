#pragma once
// The worker's first steps: the .env file and config.yaml of the application folder.
#include <filesystem>
#include <string_view>

#include "core/value.h"

namespace brontix {

// Copies the assignments of ROOT/.env into the process environment where a variable is not set
// yet. No file: no effect. Unreadable or invalid UTF-8: throws.
void load_env();
void load_env(const std::filesystem::path& file);

// Reads ROOT/config.yaml as PyYAML's safe loader would and returns its top-level value
// unchanged. Throws on a missing, unreadable, non-UTF-8 or invalid file; a ValueError names the
// file, the line and column and the kind of fault, never the file's text.
Value load_config();
Value load_config(const std::filesystem::path& file);

// Parses one YAML document with YAML 1.1 scalar resolution (PyYAML's safe loader). Throws
// ValueError ("line 3, column 8: invalid integer") for a stream that is not exactly one valid
// document, for nesting deeper than kMaxNesting, and for aliases that would expand the document
// beyond 200,000 values or 64 MiB of text.
Value parse_yaml(std::string_view text);

}  // namespace brontix
