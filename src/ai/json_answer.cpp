// Reading JSON out of a model's answers: the bounded body reader and the tolerant object finder.
#include <optional>
#include <string>

#include "ai/answer_limits.h"
#include "ai/grok_client.h"
#include "core/errors.h"
#include "core/json.h"
#include "core/py.h"

namespace brontix {
namespace ai {

// Walks the bytes once without recursion, so the nesting is judged before a parser sees the text.
// Brackets inside strings don't count, and `esc` keeps a `\"` from ending the string. Balance and
// bracket kinds are not checked: "]]" ends at depth -1 and still gives true, leaving validity to
// the parse that both callers run next.
bool depth_within_limit(std::string_view text) {
  int depth = 0;
  bool in_str = false, esc = false;
  for (char c : text) {
    if (in_str) {
      if (esc) {
        esc = false;
      } else if (c == '\\') {
        esc = true;
      } else if (c == '"') {
        in_str = false;
      }
    } else if (c == '"') {
      in_str = true;
    } else if (c == '{' || c == '[') {
      if (++depth > kMaxAnswerDepth) return false;
    } else if (c == '}' || c == ']') {
      --depth;
    }
  }
  return true;
}

Value read_answer_json(std::string_view body) {
  if (body.size() > kMaxAnswerBytes) throw ValueError("Grok API: the answer is too large");
  // Repair comes after the size check, which bounds its work, and before the depth check, so that
  // check and the parser see the same text.
  const std::string text = py::fix_utf8(body);
  if (!depth_within_limit(text)) throw ValueError("Grok API: the answer is nested too deeply");
  try {
    return py::loads(text);
  } catch (const ValueError&) {
    throw ValueError("Grok API: the answer is not valid JSON");
  }
}

}  // namespace ai

namespace {

// Longest answer text searched, and the most characters the brace scan may walk in all.
constexpr std::size_t kMaxTextBytes = 1u << 20;
constexpr std::size_t kMaxScanSteps = 32u << 20;

// The value of `text` when it is JSON within the depth bound, else nullopt.
std::optional<Value> try_read(std::string_view text) {
  if (!ai::depth_within_limit(text)) return std::nullopt;
  try {
    return py::loads(text);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace

std::optional<Value> parse_json(std::string_view raw) {
  if (raw.empty() || raw.size() > kMaxTextBytes) return std::nullopt;
  std::string text = py::strip(py::fix_utf8(raw));
  // One code fence at each end.
  if (text.rfind("```", 0) == 0) {
    std::size_t i = 3;
    // The match is case-sensitive. For a text of just "```", position 3 equals the size, which
    // `compare` accepts without throwing.
    if (text.compare(3, 4, "json") == 0) i = 7;
    text = py::lstrip(std::string_view(text).substr(i));
  }
  // The size is tested again because removing the opening fence may leave fewer than three
  // characters, and `size() - 3` would then wrap around.
  if (text.size() >= 3 && text.compare(text.size() - 3, 3, "```") == 0) {
    text = py::rstrip(std::string_view(text).substr(0, text.size() - 3));
  }
  if (auto whole = try_read(text)) {
    // A text that parses as a whole but is no object ends the search here; the scan below would
    // otherwise pull {"a": 1} out of `[{"a": 1}]`.
    if (whole->is_object()) return whole;
    return std::nullopt;
  }
  // Counted across all starts, not per start, because rescanning from each brace can take
  // quadratic time.
  std::size_t steps = 0;
  // The next start is the brace after the last start, not after the failed candidate, so nested
  // objects get their turn: in `{x: {"in": true}}` the span from 0 fails to parse and the one from
  // 4 succeeds.
  for (std::size_t start = text.find('{'); start != std::string::npos;
       start = text.find('{', start + 1)) {
    int depth = 0;
    bool in_str = false, esc = false;
    for (std::size_t i = start; i < text.size(); ++i) {
      if (++steps > kMaxScanSteps) return std::nullopt;
      const char c = text[i];
      if (in_str) {
        if (esc) {
          esc = false;
        } else if (c == '\\') {
          esc = true;
        } else if (c == '"') {
          in_str = false;
        }
        continue;
      }
      if (c == '"') {
        in_str = true;
      } else if (c == '{') {
        ++depth;
      } else if (c == '}' && --depth == 0) {
        auto candidate = try_read(std::string_view(text).substr(start, i - start + 1));
        if (candidate && candidate->is_object()) return candidate;
        break;
      }
    }
  }
  return std::nullopt;
}

}  // namespace brontix
