#pragma once
// A compiled regular expression with the semantics of Python's `re` for str patterns, on PCRE2:
// UTF-8 texts treated as Unicode characters (\d, \w, \s and \b by Unicode properties), "." not
// matching "\n", "$" matching at the end or before a final "\n". Every match runs under a match
// and depth limit, so a pathological expression fails with an error instead of stalling.
// Expressions should keep to what both engines read alike (not Python's \Z, which PCRE2 reads as
// "end or before a final line break", nor the quantifier {,n}).
// A compiled expression is immutable and may be shared between threads.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace brontix::i18n {

// The outcome of one match: the offsets of group 0 and of every capturing group (nullopt for a
// group that took no part) in the subject text.
struct Match {
  std::string_view subject;
  std::vector<std::optional<std::pair<std::size_t, std::size_t>>> groups;

  // The text of group n; empty when n exceeds the groups, the group took no part or captured
  // nothing.
  std::string group(std::size_t n) const;
  std::size_t begin() const { return groups[0]->first; }
  std::size_t end() const { return groups[0]->second; }
};

class Regex {
 public:
  // Compiles `pattern`; `unicode` false makes \d, \w, \s ASCII-only. Throws std::runtime_error
  // with PCRE2's message when the pattern does not compile.
  explicit Regex(const std::string& pattern, bool unicode = true);
  ~Regex();
  Regex(const Regex&) = delete;
  Regex& operator=(const Regex&) = delete;

  // A match that begins exactly at `start` (anchored) or anywhere from `start` on. nullopt when
  // there is none; throws std::runtime_error on a matching error (limit reached, invalid UTF-8).
  std::optional<Match> match(std::string_view subject, std::size_t start = 0,
                             bool anchored = true) const;

  // Number of capturing groups.
  std::size_t groups() const { return groups_; }

 private:
  void* code_ = nullptr;  // pcre2_code_8*
  std::size_t groups_ = 0;
};

}  // namespace brontix::i18n
