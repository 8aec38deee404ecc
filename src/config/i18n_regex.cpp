// Compiles UTF-8 patterns with PCRE2 and reports matches as byte offsets into the subject. A Regex
// owns its compiled code until destruction, while each match call allocates its own match data and
// shares one context that carries the limits. No match gives an empty result; errors become
// exceptions. The width macro must come before pcre2.h, which uses it to pick the 8-bit functions.
#define PCRE2_CODE_UNIT_WIDTH 8
#include "config/i18n_regex.h"

#include <pcre2.h>

#include <memory>
#include <stdexcept>

namespace brontix::i18n {

namespace {

// Generous for the short texts translated here, yet a catastrophic expression ends within
// milliseconds.
constexpr uint32_t kMatchLimit = 1000000;
// Bounds how deeply backtracking nests, where the limit above bounds the total work.
constexpr uint32_t kDepthLimit = 10000;

std::string pcre_message(int code) {
  PCRE2_UCHAR buf[256];
  int n = pcre2_get_error_message(code, buf, sizeof buf);
  if (n < 0) return "PCRE2 error " + std::to_string(code);
  return std::string(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
}

// Built once, on first use, and kept for the life of the process; afterwards it is only read, so
// threads can share it.
pcre2_match_context* match_context() {
  static pcre2_match_context* ctx = [] {
    pcre2_match_context* c = pcre2_match_context_create(nullptr);
    pcre2_set_match_limit(c, kMatchLimit);
    pcre2_set_depth_limit(c, kDepthLimit);
    return c;
  }();
  return ctx;
}

struct MatchDataDeleter {
  void operator()(pcre2_match_data* d) const { pcre2_match_data_free(d); }
};

}  // namespace

// `subject` is a view, so the searched text must outlive the Match; the returned group is a copy.
std::string Match::group(std::size_t n) const {
  if (n >= groups.size() || !groups[n]) return {};
  const auto& [b, e] = *groups[n];
  return std::string(subject.substr(b, e - b));
}

Regex::Regex(const std::string& pattern, bool unicode) {
  pcre2_compile_context* cctx = pcre2_compile_context_create(nullptr);
  // Set explicitly because PCRE2's default newline depends on how the library was built, and "."
  // and "$" follow it.
  pcre2_set_newline(cctx, PCRE2_NEWLINE_LF);
  uint32_t options = PCRE2_UTF | PCRE2_NEVER_BACKSLASH_C;
  if (unicode) options |= PCRE2_UCP;
  int err = 0;
  PCRE2_SIZE offset = 0;
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                   options, &err, &offset, cctx);
  pcre2_compile_context_free(cctx);
  if (code == nullptr) {
    throw std::runtime_error("bad expression at " + std::to_string(offset) + ": " +
                             pcre_message(err));
  }
  uint32_t count = 0;
  pcre2_pattern_info(code, PCRE2_INFO_CAPTURECOUNT, &count);
  code_ = code;
  groups_ = count;
}

Regex::~Regex() { pcre2_code_free(static_cast<pcre2_code*>(code_)); }

std::optional<Match> Regex::match(std::string_view subject, std::size_t start,
                                  bool anchored) const {
  auto* code = static_cast<pcre2_code*>(code_);
  std::unique_ptr<pcre2_match_data, MatchDataDeleter> md(
      pcre2_match_data_create_from_pattern(code, nullptr));
  if (!md) throw std::runtime_error("out of memory");
  int rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), start,
                       anchored ? PCRE2_ANCHORED : 0, md.get(), match_context());
  if (rc == PCRE2_ERROR_NOMATCH) return std::nullopt;
  if (rc < 0) throw std::runtime_error(pcre_message(rc));
  PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md.get());
  Match m;
  m.subject = subject;
  m.groups.resize(groups_ + 1);
  for (std::size_t i = 0; i <= groups_; ++i) {
    // rc is the highest group that took part plus one: (a)|(b) on "a" gives 2, leaving group 2
    // empty. On "b" it gives 3, and group 1 is caught by the unset check below.
    if (i >= static_cast<std::size_t>(rc) && rc > 0) break;  // groups past rc did not take part
    if (ov[2 * i] == PCRE2_UNSET) continue;
    m.groups[i] = std::make_pair(static_cast<std::size_t>(ov[2 * i]),
                                 static_cast<std::size_t>(ov[2 * i + 1]));
  }
  return m;
}

}  // namespace brontix::i18n
