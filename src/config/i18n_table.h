#pragma once
// The translation table built from web/i18n.json and the translation of one text with it.
//
// File format: a JSON object with one member per language code ("en"); members whose name begins
// with "_" are skipped. A language is an object with "exact" (program text -> translation) and
// "patterns" (an ordered list of [expression, template] pairs; the first expression matching at
// the start of the text replaces the whole text by its filled template).
//
// Template placeholders: "{N}" the translation of group N (a group without a letter, or the
// whole match, is inserted as captured); "{N:a=x|b=y}" the replacement of the first alternative
// equal to group N, else the group's translation; "{N:text {M}}" the text with group M inserted
// when group N is not empty, else nothing; "{side}" "BUY" or "SELL" for the first group that
// captured exactly "KUPI" or "PRODAJ".
//
// A built table never changes and may be read by many threads at once.
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "config/i18n_regex.h"
#include "core/value.h"

namespace brontix::i18n {

class Table {
 public:
  // Builds `out` from a parsed translation file. A top level that is not an object gives an
  // empty table. A pattern whose template is not a text is skipped with a warning (logger
  // "bot"). Building stops at the first language that is not an object or holds a malformed
  // pattern (not a pair, an expression that is not a text or does not compile): the languages
  // before it stay in `out`, and std::runtime_error is thrown.
  static void build(const Value& doc, Table& out);

  // Translates `text` into language `lg` with the exact table, the trimmed core, the patterns
  // and the compound splits. Throws on a failure (an "exact" member that is not an object, a
  // translation that is not a text, a matching error); callers fall back to the text itself.
  std::string translate(const std::string& text, const std::string& lg) const;

 private:
  struct Language {
    bool exact_ok = true;  // false when the file's "exact" member is not an object
    std::unordered_map<std::string, Value> exact;
    std::vector<std::pair<std::unique_ptr<Regex>, std::string>> patterns;
  };

  std::string tr(const std::string& text, const Language& lang, int depth) const;
  std::string fill(const std::string& tpl, const Match& m, const Language& lang, int depth) const;

  std::map<std::string, Language> langs_;
};

}  // namespace brontix::i18n
