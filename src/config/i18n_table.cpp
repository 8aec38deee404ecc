/*
 * Turns a parsed translation document into one table per language and translates texts with it.
 * build fills the languages one by one; translate picks a language and starts tr at depth 0. tr
 * tries the exact table, the text without its outer blanks, the patterns and then the separators,
 * and gives the text back when nothing applies. fill completes a pattern's template and calls tr
 * again for captured groups, with the depth passed along to bound that recursion.
 */
#include "config/i18n_table.h"

#include <array>
#include <stdexcept>

#include "core/log.h"
#include "core/py.h"

namespace brontix::i18n {

namespace {

// Depth limits of nested translations: comma splits below 4, group translations below 6.
constexpr int kCommaDepth = 4;
constexpr int kGroupDepth = 6;

const Regex& placeholder() {
  // Group 2 is unset for "{1}" but set and empty for "{1:}"; fill gives the translated group for
  // the first and nothing for the second.
  static const Regex re(R"(\{(\d+|side)(?::((?:[^{}]|\{\d+\})*))?\})", false);
  return re;
}

const Regex& numbered_item() {
  static const Regex re(R"(\{(\d+)\})", false);
  return re;
}

// True when `s` holds a letter of [A-Za-zČĆŽŠĐčćžšđ].
bool has_letter(const std::string& s) {
  for (unsigned char c : s) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) return true;
  }
  // These letters take two bytes each in UTF-8, so the byte loop above misses them and they are
  // searched as substrings.
  static const std::array<const char*, 10> kLetters = {"Č", "Ć", "Ž", "Š", "Đ",
                                                       "č", "ć", "ž", "š", "đ"};
  for (const char* l : kLetters) {
    if (s.find(l) != std::string::npos) return true;
  }
  return false;
}

// The group number of a placeholder key; SIZE_MAX for a number too large to be a group.
std::size_t group_number(const std::string& digits) {
  // Stopping at nine digits keeps stoul from throwing on a number it cannot hold.
  if (digits.size() > 9) return static_cast<std::size_t>(-1);
  return static_cast<std::size_t>(std::stoul(digits));
}

std::string join(const std::vector<std::string>& parts, const std::string& sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += sep;
    out += parts[i];
  }
  return out;
}

}  // namespace

void Table::build(const Value& doc, Table& out) {
  if (!doc.is_object()) return;
  for (const auto& [code, member] : doc.items()) {
    if (!code.empty() && code[0] == '_') continue;
    if (!member.is_object()) throw std::runtime_error("language " + code + " is not an object");
    Language lang;
    auto exact = member.find("exact");
    if (exact != member.end() && py::truthy(*exact)) {
      if (exact->is_object()) {
        for (const auto& [k, v] : exact->items()) lang.exact[k] = v;
      } else {
        // Recorded rather than thrown, so the other languages still load; tr throws once this one
        // is used.
        lang.exact_ok = false;
      }
    }
    auto patterns = member.find("patterns");
    if (patterns != member.end() && py::truthy(*patterns)) {
      if (!patterns->is_array()) throw std::runtime_error("patterns of " + code + " not a list");
      std::size_t index = 0;
      for (const auto& pair : *patterns) {
        // Skipped pairs count too, so the warning gives the pair's place in the list, starting at
        // 1.
        ++index;
        if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string()) {
          throw std::runtime_error("a pattern of " + code + " is not a pair of texts");
        }
        if (!pair[1].is_string()) {
          logger("bot").warn("i18n.json: jezik {}, obrazac {}: prevod nije tekst, preskočen",
                             py::cut(code, 20), index);
          continue;
        }
        lang.patterns.emplace_back(std::make_unique<Regex>(pair[0].get<std::string>()),
                                   pair[1].get<std::string>());
      }
    }
    // Stored after the whole language is read, so an exception above leaves no half-built entry.
    out.langs_[code] = std::move(lang);
  }
}

std::string Table::translate(const std::string& text, const std::string& lg) const {
  if (text.empty()) return text;
  auto it = langs_.find(lg);
  if (it == langs_.end()) return text;
  return tr(text, it->second, 0);
}

std::string Table::tr(const std::string& text, const Language& lang, int depth) const {
  if (text.empty()) return text;

  if (!lang.exact_ok) throw std::runtime_error("exact table is not an object");
  auto hit = lang.exact.find(text);
  // A null entry falls through to the steps below, while an empty translation is a hit and gives
  // "".
  if (hit != lang.exact.end() && !hit->second.is_null()) {
    if (!hit->second.is_string()) throw std::runtime_error("translation is not a text");
    return hit->second.get<std::string>();
  }

  const std::string core = py::strip(text);
  if (core != text && !core.empty()) {
    std::string t = tr(core, lang, depth);
    // An untranslated core ends the search here, so a text with outer blanks is not tried against
    // the patterns itself.
    if (t == core) return text;
    std::string out = text;
    // The core starts with a non-blank, so the first place found is the one right after the
    // leading blanks: "  Ne \n" becomes "  No \n".
    out.replace(out.find(core), core.size(), t);
    return out;
  }

  for (const auto& [re, tpl] : lang.patterns) {
    if (auto m = re->match(text)) return fill(tpl, *m, lang, depth);
  }

  static const std::array<std::string, 3> kSeparators = {"; ", "\n", ", "};
  // The first separator that gets a piece translated decides. "Kraj; dana\nfoo" has no
  // translatable "; " piece, so it is split again at the line break.
  for (const auto& sep : kSeparators) {
    if (sep == ", " && depth >= kCommaDepth) continue;
    if (text.find(sep) == std::string::npos) continue;
    std::vector<std::string> parts = py::split(text, sep);
    bool changed = false;
    for (auto& part : parts) {
      std::string t = tr(part, lang, depth + 1);
      if (t != part) {
        changed = true;
        part = std::move(t);
      }
    }
    if (changed) return join(parts, sep);
  }
  return text;
}

std::string Table::fill(const std::string& tpl, const Match& m, const Language& lang,
                        int depth) const {
  const std::string whole = m.group(0);
  auto rec = [&](const std::string& g) {
    // A group equal to the whole match could meet the same pattern again and wrap the template
    // around itself until the depth limit.
    if (g.empty() || g == whole || depth >= kGroupDepth || !has_letter(g)) return g;
    return tr(g, lang, depth + 1);
  };
  auto sub = [&](const Match& ph) -> std::string {
    const std::string key = ph.group(1);
    if (key == "side") {
      for (std::size_t i = 1; i < m.groups.size(); ++i) {
        if (!m.groups[i]) continue;
        const std::string g = m.group(i);
        if (g == "KUPI") return "BUY";
        if (g == "PRODAJ") return "SELL";
      }
      return "";
    }
    const std::string g = m.group(group_number(key));
    if (!ph.groups[2]) return rec(g);
    const std::string spec = ph.group(2);
    if (spec.find('=') != std::string::npos) {
      // With "KUPI=buy|x|=none", KUPI gives "buy", x gives nothing and an empty group gives
      // "none".
      for (const auto& alt : py::split(spec, "|")) {
        auto eq = alt.find('=');
        std::string value = eq == std::string::npos ? alt : alt.substr(0, eq);
        if (value == g) return eq == std::string::npos ? "" : alt.substr(eq + 1);
      }
      return rec(g);
    }
    if (g.empty()) return "";
    std::string out;
    std::size_t pos = 0;
    // Groups inserted here stay as captured, without translation: "{2: (from {2}, {1})}" gives "
    // (from Zlato, Da)".
    while (auto item = numbered_item().match(spec, pos, false)) {
      out.append(spec, pos, item->begin() - pos);
      out += m.group(group_number(item->group(1)));
      pos = item->end();
    }
    out.append(spec, pos, std::string::npos);
    return out;
  };

  std::string out;
  std::size_t pos = 0;
  // Only the template is scanned, so braces inside inserted text are not expanded, and "{x}" or an
  // unclosed "{1" is copied as it stands.
  while (auto ph = placeholder().match(tpl, pos, false)) {
    out.append(tpl, pos, ph->begin() - pos);
    out += sub(*ph);
    pos = ph->end();
  }
  out.append(tpl, pos, std::string::npos);
  return out;
}

}  // namespace brontix::i18n
