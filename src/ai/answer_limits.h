#pragma once
// Bounds on what the language-model service may send back.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/value.h"

namespace brontix::ai {

// Largest answer body read, and deepest nesting of arrays and objects accepted in it.
inline constexpr std::size_t kMaxAnswerBytes = 16u << 20;
inline constexpr int kMaxAnswerDepth = 200;

// Most tokens one answer may hold (reasoning included); every request sends it as
// max_output_tokens, so that the worst cost of a request is known before it is sent.
inline constexpr std::int64_t kMaxOutputTokens = 16384;
// Tokens allowed for the service's own framing of a prompt (roles, tool and format
// instructions), on top of one token per byte of the request body.
inline constexpr std::int64_t kPromptFramingTokens = 1024;

// Whether `text` nests arrays and objects (outside strings) no deeper than kMaxAnswerDepth.
bool depth_within_limit(std::string_view text);

// Reads an answer body as JSON: invalid UTF-8 replaced, size and depth bounded. Throws ValueError
// (without quoting the body) when it is too large, too deep or not JSON.
Value read_answer_json(std::string_view body);

}  // namespace brontix::ai
