// datetime.strptime() with CPython's matching rules: each directive is a small alternation tried
// in CPython's order with backtracking, letters match in any case, white space in the format
// matches any run of white space, and the whole text must be consumed.
#include <algorithm>
#include <array>
#include <cstdlib>
#include <functional>
#include <map>

#include "core/errors.h"
#include "core/py.h"
#include "core/py_time_parts.h"
#include "core/py_utf8.h"

namespace brontix::py {
namespace {

using std::chrono::days;
using std::chrono::sys_days;

// Numeric directives as alternations in CPython's order. In a pattern 'D' is any digit, "[xy]"
// is the range x..y, anything else is itself.
const std::map<char, std::vector<std::string_view>>& numeric_patterns() {
  // The order inside each list decides the result, because the first alternative that lets the
  // rest of the format match wins. With %H, "29" fails "2[03]" and "[01]D" and then matches "D" as
  // "2", which leaves the "9" to the next token.
  static const std::map<char, std::vector<std::string_view>> p = {
      {'d', {"3[01]", "[12]D", "0[19]", "[19]", " [19]"}},
      {'f', {"DDDDDD", "DDDDD", "DDDD", "DDD", "DD", "D"}},
      {'H', {"2[03]", "[01]D", "D"}},
      {'I', {"1[02]", "0[19]", "[19]"}},
      {'j', {"36[06]", "3[05]D", "[12]DD", "0[19]D", "00[19]", "[19]D", "0[19]", "[19]"}},
      {'m', {"1[02]", "0[19]", "[19]"}},
      {'M', {"[05]D", "D"}},
      {'S', {"6[01]", "[05]D", "D"}},
      {'y', {"DD"}},
      {'Y', {"DDDD"}},
  };
  return p;
}

// Names must stay in lower case, since starts_nocase() folds the text but not the word it compares
// with.
constexpr std::array<std::string_view, 7> kDayNames = {
    "monday", "tuesday", "wednesday", "thursday", "friday", "saturday", "sunday"};
// The order is also data: strptime() takes the index plus one as the month number.
constexpr std::array<std::string_view, 12> kMonthNames = {
    "january", "february", "march",     "april",   "may",      "june",
    "july",    "august",   "september", "october", "november", "december"};

bool is_digit(char c) { return c >= '0' && c <= '9'; }
// Folds ASCII letters alone; bytes of multi-byte characters pass through unchanged.
char fold(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// Length matched by a numeric pattern at text[pos], or npos.
std::size_t match_pattern(std::string_view text, std::size_t pos, std::string_view pat) {
  std::size_t k = pos;
  // i walks the pattern and k the text. They drift apart at a range, which takes four pattern
  // characters but a single text byte.
  for (std::size_t i = 0; i < pat.size(); ++i, ++k) {
    if (k >= text.size()) return std::string_view::npos;
    const char c = text[k];
    if (pat[i] == 'D') {
      if (!is_digit(c)) return std::string_view::npos;
    } else if (pat[i] == '[') {
      if (c < pat[i + 1] || c > pat[i + 2]) return std::string_view::npos;
      // Skips three of the four characters of "[xy]"; the loop's own ++i skips the last.
      i += 3;
    } else if (c != pat[i]) {
      return std::string_view::npos;
    }
  }
  return k - pos;
}

bool starts_nocase(std::string_view text, std::size_t pos, std::string_view word) {
  // Needs pos <= text.size(), or the unsigned subtraction wraps and the loop reads past the end.
  // Matcher keeps to this because each position it passes on is the end of an earlier match.
  if (text.size() - pos < word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i)
    if (fold(text[pos + i]) != word[i]) return false;
  return true;
}

// Names longest first (CPython's order), full or three-letter.
std::vector<std::string> name_alternatives(char directive) {
  std::vector<std::string> names;
  const bool weekday = directive == 'a' || directive == 'A';
  const bool full = directive == 'A' || directive == 'B';
  if (weekday) {
    for (auto n : kDayNames) names.emplace_back(full ? n : n.substr(0, 3));
  } else {
    for (auto n : kMonthNames) names.emplace_back(full ? n : n.substr(0, 3));
  }
  // The sort must be stable so that names of equal length keep calendar order: "wednesday" comes
  // first, then "thursday" before "saturday". The three-letter forms are all equal in length and
  // so do not move.
  std::stable_sort(names.begin(), names.end(),
                   [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  return names;
}

// End positions a %z field can take at text[pos], in CPython's order:
// [+-]\d\d:?[0-5]\d(:?[0-5]\d(\.\d{1,6})?)?|Z
std::vector<std::size_t> offset_ends(std::string_view text, std::size_t pos) {
  std::vector<std::size_t> ends;
  // Reading past the end gives '\0', which matches none of the characters tested below, so the
  // look-ahead needs no bounds checks of its own.
  const auto at = [&](std::size_t k) { return k < text.size() ? text[k] : '\0'; };
  // Two digits from 00 to 59, used for both minutes and seconds.
  const auto two = [&](std::size_t k) {
    return at(k) >= '0' && at(k) <= '5' && is_digit(at(k + 1));
  };
  if ((at(pos) == '+' || at(pos) == '-') && is_digit(at(pos + 1)) && is_digit(at(pos + 2))) {
    // The colon is optional, so both starts are listed, the one after a colon first. If there is a
    // colon, the second start points at it and two() rejects it.
    std::vector<std::size_t> minute_starts;
    if (at(pos + 3) == ':') minute_starts.push_back(pos + 4);
    minute_starts.push_back(pos + 3);
    for (std::size_t m : minute_starts) {
      if (!two(m)) continue;
      const std::size_t after_minutes = m + 2;
      std::vector<std::size_t> second_starts;
      if (at(after_minutes) == ':') second_starts.push_back(after_minutes + 1);
      second_starts.push_back(after_minutes);
      for (std::size_t s : second_starts) {
        if (!two(s)) continue;
        const std::size_t after_seconds = s + 2;
        if (at(after_seconds) == '.') {
          // Takes up to six fraction digits, then offers each shorter length as a fallback. For
          // "+01:30:15.25" at position 0 the ends are 12, 11, 9 and 6: the full fraction, one
          // digit less, no fraction, and no seconds.
          std::size_t n = 0;
          while (n < 6 && is_digit(at(after_seconds + 1 + n))) ++n;
          for (; n >= 1; --n) ends.push_back(after_seconds + 1 + n);
        }
        ends.push_back(after_seconds);
      }
      ends.push_back(after_minutes);
    }
  }
  if (at(pos) == 'Z') ends.push_back(pos + 1);
  return ends;
}

// A literal token is one byte, so a multi-byte character in the format becomes several tokens in a
// row.
struct Token {
  enum Kind { kLiteral, kSpace, kDirective } kind;
  char c;  // the literal byte or the directive letter
};

const std::string_view kRegexSpecials = "\\.^$*+?(){}[]|";

// Splits a format into tokens; throws CPython's errors for bad directives.
std::vector<Token> tokens(std::string_view format) {
  std::vector<Token> out;
  for (std::size_t i = 0; i < format.size();) {
    const auto st = utf8::decode(format, i);
    if (utf8::is_space(st.cp)) {
      // A whole run of white space becomes one token, so two blanks in the format do not demand
      // two in the text.
      while (i < format.size() && utf8::is_space(utf8::decode(format, i).cp))
        i += utf8::decode(format, i).size;
      out.push_back({Token::kSpace, ' '});
      continue;
    }
    if (format[i] != '%') {
      for (std::size_t k = 0; k < st.size; ++k) out.push_back({Token::kLiteral, format[i + k]});
      i += st.size;
      continue;
    }
    // This check must come before format[i + 1] is read below.
    if (i + 1 >= format.size()) throw ValueError("stray % in format '" + std::string(format) + "'");
    // The character after '%' is decoded as a whole so that the error message quotes it complete
    // and i does not stop in its middle.
    const auto dst = utf8::decode(format, i + 1);
    const char d = format[i + 1];
    if (d == '%') {
      out.push_back({Token::kLiteral, '%'});
    } else if (numeric_patterns().count(d) || d == 'z' || d == 'a' || d == 'A' || d == 'b' ||
               d == 'B' || d == 'p') {
      out.push_back({Token::kDirective, d});
    } else {
      // For white space and regex specials the message names '%' itself: "%." reports '%', while
      // "%Q" reports 'Q'.
      const bool escaped =
          utf8::is_space(dst.cp) || kRegexSpecials.find(d) != std::string_view::npos;
      const std::string bad = escaped ? "%" : std::string(format.substr(i + 1, dst.size));
      throw ValueError("'" + bad + "' is a bad directive in format '" + std::string(format) + "'");
    }
    i += 1 + dst.size;
  }
  return out;
}

// A backtracking search by recursion over the tokens. It holds a view and a reference, so the text
// and the token list must outlive it. `found` is keyed by directive letter, so it can serve a
// format only if no letter occurs twice; strptime() checks that before matching.
struct Matcher {
  std::string_view text;
  const std::vector<Token>& toks;
  std::map<char, std::string_view> found;

  // The end of the first match of toks[t..] at text[pos] in CPython's search order.
  std::optional<std::size_t> run(std::size_t t, std::size_t pos) {
    // Succeeds even when text is left over. The caller checks for a remainder, and the search does
    // not go back to look for a longer match.
    if (t == toks.size()) return pos;
    const Token& tok = toks[t];
    if (tok.kind == Token::kLiteral) {
      if (pos < text.size() && fold(text[pos]) == fold(tok.c)) return run(t + 1, pos + 1);
      return std::nullopt;
    }
    if (tok.kind == Token::kSpace) {
      // At least one white space character is required. All possible ends are collected going
      // forward and then tried from the longest run to the shortest.
      std::vector<std::size_t> ends;
      for (std::size_t k = pos; k < text.size();) {
        const auto st = utf8::decode(text, k);
        if (!utf8::is_space(st.cp)) break;
        k += st.size;
        ends.push_back(k);
      }
      for (auto it = ends.rbegin(); it != ends.rend(); ++it)
        if (auto r = run(t + 1, *it)) return r;
      return std::nullopt;
    }
    std::vector<std::size_t> ends;
    if (tok.c == 'z') {
      ends = offset_ends(text, pos);
    } else if (tok.c == 'p') {
      for (std::string_view w : {"am", "pm"})
        if (starts_nocase(text, pos, w)) ends.push_back(pos + 2);
    } else if (auto it = numeric_patterns().find(tok.c); it != numeric_patterns().end()) {
      for (auto pat : it->second)
        if (auto n = match_pattern(text, pos, pat); n != std::string_view::npos)
          ends.push_back(pos + n);
    } else {
      for (const auto& w : name_alternatives(tok.c))
        if (starts_nocase(text, pos, w)) ends.push_back(pos + w.size());
    }
    for (std::size_t end : ends) {
      // Recorded before the recursion and overwritten by the next alternative if the rest fails.
      // "%m%d" on "12" first takes "12" as the month, finds nothing for the day, then falls back
      // to "1" and "2", which is 2 January.
      found[tok.c] = text.substr(pos, end - pos);
      if (auto r = run(t + 1, end)) return r;
    }
    // Removes the last failed attempt, so that `found` describes the successful path alone.
    found.erase(tok.c);
    return std::nullopt;
  }
};

// The fields passed here have at most six digits, so the cast to int cannot lose anything.
// to_int() also strips the blank that the " [19]" form of %d may include.
int number(std::string_view s) { return static_cast<int>(to_int(s)); }

bool leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int month_days(int y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // m must be 1..12, as it indexes the table; make_date() checks the month before it calls this.
  return m == 2 && leap(y) ? 29 : kDays[m - 1];
}

// datetime.date(y, m, d)'s checks, with its messages.
sys_days make_date(int y, int m, int d) {
  if (y < 1 || y > 9999) throw ValueError("year " + std::to_string(y) + " is out of range");
  if (m < 1 || m > 12) throw ValueError("month must be in 1..12");
  if (d < 1 || d > month_days(y, m)) throw ValueError("day is out of range for month");
  return sys_days{std::chrono::year{y} / m / d};
}

// repr() of a datetime.timedelta of whole seconds.
std::string timedelta_repr(long long total) {
  long long d = total / 86400, s = total % 86400;
  // Division truncates toward zero, but a timedelta keeps its seconds in 0..86399. For -90000 this
  // turns -1 day and -3600 s into days=-2, seconds=82800.
  if (s < 0) s += 86400, --d;
  std::string parts;
  if (d != 0) parts += "days=" + std::to_string(d);
  if (s != 0) parts += (parts.empty() ? "" : ", ") + std::string("seconds=") + std::to_string(s);
  return "datetime.timedelta(" + (parts.empty() ? std::string("0") : parts) + ")";
}

// The UTC offset of a %z field.
std::chrono::seconds parse_offset(std::string_view field) {
  if (field == "Z") return std::chrono::seconds{0};
  std::string z(field);
  // The field has already matched offset_ends(), so these positions exist. "+05:30:15" shrinks to
  // "+053015", while "+05:3015" has a colon in the first place but not in the second and is
  // refused.
  if (z[3] == ':') {
    z.erase(3, 1);
    if (z.size() > 5) {
      if (z[5] != ':') throw ValueError("Inconsistent use of : in " + std::string(field));
      z.erase(5, 1);
    }
  }
  const long long hours = number(z.substr(1, 2));
  const long long minutes = number(z.substr(3, 2));
  const std::string sec = z.size() > 5 ? z.substr(5, 2) : "";
  const long long seconds = sec.empty() ? 0 : number(sec);
  long long total = hours * 3600 + minutes * 60 + seconds;
  // The sign covers the whole offset, so "-01:30" is -5400 seconds.
  if (z[0] == '-') total = -total;
  // The pattern allows any two hour digits, so "+24:00" gets this far and is refused here.
  if (total <= -86400 || total >= 86400)
    throw ValueError(
        "offset must be a timedelta strictly between -timedelta(hours=24) and "
        "timedelta(hours=24), not " +
        timedelta_repr(total) + ".");
  return std::chrono::seconds{total};
}

}  // namespace

Parsed strptime(std::string_view text, std::string_view format) {
  // The format is checked in full before the text is looked at, so a bad directive is reported
  // whatever the text is.
  const std::vector<Token> toks = tokens(format);
  std::vector<char> order;  // directives in format order
  for (const Token& t : toks) {
    if (t.kind != Token::kDirective) continue;
    if (std::find(order.begin(), order.end(), t.c) != order.end())
      throw ValueError(std::string("redefinition of group name '") + t.c + "'");
    order.push_back(t.c);
  }
  Matcher m{text, toks, {}};
  const auto end = m.run(0, 0);
  if (!end) throw ValueError("time data " + repr(text) + " does not match format " + repr(format));
  // The match may end early: "%H" on "29" stops after "2" and reports "9" as unconverted.
  if (*end != text.size())
    throw ValueError("unconverted data remains: " + std::string(text.substr(*end)));

  std::optional<int> year, julian;
  int month = 1, day = 1, hour = 0, minute = 0, second = 0, fraction = 0;
  std::optional<std::chrono::seconds> offset;
  // Runs in format order, so when two directives set the same field, such as %m and %b, the later
  // one wins.
  for (char d : order) {
    const std::string_view v = m.found.at(d);
    switch (d) {
      case 'y': {
        const int y = number(v);
        // Two-digit years split at 68: 68 gives 2068 and 69 gives 1969.
        year = y <= 68 ? y + 2000 : y + 1900;
        break;
      }
      case 'Y':
        year = number(v);
        break;
      case 'm':
        month = number(v);
        break;
      case 'B':
      case 'b':
        for (std::size_t i = 0; i < kMonthNames.size(); ++i)
          if (starts_nocase(v, 0, d == 'B' ? kMonthNames[i] : kMonthNames[i].substr(0, 3)) &&
              v.size() == (d == 'B' ? kMonthNames[i].size() : 3))
            month = static_cast<int>(i) + 1;
        break;
      case 'd':
        day = number(v);
        break;
      case 'H':
        hour = number(v);
        break;
      case 'I': {
        hour = number(v);
        // Looks %p up in the match, so it may stand before or after %I. 12 AM becomes 0, 12 PM
        // stays 12 and 1 PM becomes 13; without %p the hour counts as AM.
        const auto p = m.found.find('p');
        const bool pm = p != m.found.end() && starts_nocase(p->second, 0, "pm");
        if (!pm && hour == 12) hour = 0;
        if (pm && hour != 12) hour += 12;
        break;
      }
      case 'M':
        minute = number(v);
        break;
      case 'S':
        second = number(v);
        break;
      case 'f':
        // Pads on the right to microseconds: "25" becomes 250000. The pattern limits the field to
        // six digits, so the count of zeros cannot go negative.
        fraction = number(std::string(v) + std::string(6 - v.size(), '0'));
        break;
      case 'j':
        julian = number(v);
        break;
      case 'z':
        offset = parse_offset(v);
        break;
      default:  // %a %A %p: checked by the match, no effect on the result
        break;
    }
  }
  // The default year 1900 has no 29 February, so 1904 stands in for the first date check.
  const bool leap_day_without_year = !year && month == 2 && day == 29;
  int y = year.value_or(leap_day_without_year ? 1904 : 1900);
  sys_days date;
  if (!julian) {
    date = make_date(y, month, day);
  } else {
    // A day of the year overrides month and day. Day 366 of 2023 lands on 2024-01-01, which is why
    // the year is read back as well.
    date = make_date(y, 1, 1) + days{*julian - 1};
    const std::chrono::year_month_day ymd{date};
    y = static_cast<int>(ymd.year());
    month = static_cast<int>(static_cast<unsigned>(ymd.month()));
    day = static_cast<int>(static_cast<unsigned>(ymd.day()));
  }
  // Puts the default year back, so the check below refuses a 29 February given without a year.
  if (leap_day_without_year) y = 1900;
  date = make_date(y, month, day);
  // %S matches 60 and 61, which are refused here. Hour and minute need no such check, as their
  // patterns already bound them.
  if (second > 59) throw ValueError("second must be in 0..59");
  const DateTime t = date + std::chrono::hours{hour} + std::chrono::minutes{minute} +
                     std::chrono::seconds{second} + std::chrono::microseconds{fraction};
  // The offset is handed back beside the time and is not applied to it.
  return Parsed{t, offset};
}

}  // namespace brontix::py
