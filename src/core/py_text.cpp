// Python's str methods over UTF-8 text: white space, strip/split, case mapping, code point counts
// and invalid UTF-8 repair. Invalid input is treated as its repaired form (U+FFFD per ill-formed
// subpart), the way Python sees bytes decoded with errors="replace".
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "core/errors.h"
#include "core/py.h"
#include "core/py_utf8.h"

namespace brontix::py {
namespace {

// The valid form of `s`: a view of `s` itself when it is valid, else of `storage` (repaired).
std::string_view valid_view(std::string_view s, std::string& storage) {
  // The result may point into `storage`, so the caller's string must live, unchanged, as long as
  // the view is used. Valid input is not copied.
  if (valid_utf8(s)) return s;
  storage = fix_utf8(s);
  return storage;
}

// Byte offset where the leading white space ends / where the trailing white space begins.
template <class Pred>
std::size_t skip_front(std::string_view s, Pred drop) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto st = utf8::decode(s, i);
    if (!drop(st.cp)) break;
    i += st.size;
  }
  return i;
}

template <class Pred>
std::size_t skip_back(std::string_view s, std::size_t from, Pred drop) {
  // `from` is where the leading part ended. Stopping there keeps the end from falling before the
  // start, so a text that is dropped entirely gives length 0.
  std::size_t end = s.size();
  while (end > from) {
    // Steps back over continuation bytes (10xxxxxx) to the lead byte of the last character, which
    // relies on valid UTF-8. For C3 A9 it starts at A9 and moves to C3.
    std::size_t start = end - 1;
    while (start > from && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    if (!drop(utf8::decode(s, start).cp)) break;
    end = start;
  }
  return end;
}

std::u32string code_points(std::string_view s) {
  std::u32string out;
  for (std::size_t i = 0; i < s.size();) {
    const auto st = utf8::decode(s, i);
    out += st.cp;
    i += st.size;
  }
  return out;
}

std::string to_utf8(const icu::UnicodeString& u) {
  std::string out;
  u.toUTF8String(out);
  return out;
}

}  // namespace

bool valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    // ASCII bytes are valid by themselves, so they skip the decoder.
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    const auto st = utf8::decode(s, i);
    if (!st.valid) return false;
    i += st.size;
  }
  return true;
}

std::string fix_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const auto st = utf8::decode(s, i);
    if (st.valid) {
      out.append(s.substr(i, st.size));
    } else {
      // One replacement stands for the whole ill-formed subpart, however many bytes it spans. It
      // takes three bytes itself, so the result can outgrow the reserved size.
      utf8::append(out, utf8::kReplacement);
    }
    i += st.size;
  }
  return out;
}

std::size_t len(std::string_view s) {
  std::size_t n = 0;
  // An ill-formed subpart counts as one, just as its replacement would, so the count is right
  // without repairing first.
  for (std::size_t i = 0; i < s.size(); ++n) i += utf8::decode(s, i).size;
  return n;
}

std::string cut(std::string_view s, std::size_t n) {
  std::string storage;
  const std::string_view v = valid_view(s, storage);
  std::size_t i = 0;
  // n counts code points, not bytes, so a character is not split: cutting "héllo" to 2 gives "hé",
  // three bytes. A larger n than the text has gives the whole text.
  for (std::size_t k = 0; k < n && i < v.size(); ++k) i += utf8::decode(v, i).size;
  return std::string(v.substr(0, i));
}

std::string strip(std::string_view s) {
  std::string storage;
  const std::string_view v = valid_view(s, storage);
  const std::size_t b = skip_front(v, utf8::is_space);
  return std::string(v.substr(b, skip_back(v, b, utf8::is_space) - b));
}

std::string lstrip(std::string_view s) {
  std::string storage;
  const std::string_view v = valid_view(s, storage);
  return std::string(v.substr(skip_front(v, utf8::is_space)));
}

std::string rstrip(std::string_view s) {
  std::string storage;
  const std::string_view v = valid_view(s, storage);
  return std::string(v.substr(0, skip_back(v, 0, utf8::is_space)));
}

std::string strip(std::string_view s, std::string_view chars) {
  std::string storage;
  const std::string_view v = valid_view(s, storage);
  const std::u32string set = code_points(chars);
  // `chars` is a set and not a prefix: stripping "ab" from "abcab" leaves "c". An empty set drops
  // nothing.
  const auto drop = [&](char32_t c) { return set.find(c) != std::u32string::npos; };
  const std::size_t b = skip_front(v, drop);
  return std::string(v.substr(b, skip_back(v, b, drop) - b));
}

std::vector<std::string> split(std::string_view s) {
  std::string storage;
  const std::string_view v = valid_view(s, storage);
  std::vector<std::string> parts;
  std::size_t i = 0;
  while (i < v.size()) {
    // skip_front() answers an offset within the substring, hence the addition.
    i += skip_front(v.substr(i), utf8::is_space);
    // Trailing white space ends here without adding an empty part: " a  b " gives "a" and "b", and
    // a blank text gives no parts.
    if (i >= v.size()) break;
    std::size_t j = i;
    while (j < v.size()) {
      const auto st = utf8::decode(v, j);
      if (utf8::is_space(st.cp)) break;
      j += st.size;
    }
    parts.emplace_back(v.substr(i, j - i));
    i = j;
  }
  return parts;
}

std::vector<std::string> split(std::string_view s, std::string_view sep, int maxsplit) {
  // An empty separator would be found at i each time without moving on, so the loop with no limit
  // would not end.
  if (sep.empty()) throw ValueError("empty separator");
  std::string storage;
  const std::string_view v = valid_view(s, storage);
  std::vector<std::string> parts;
  std::size_t i = 0;
  // A negative maxsplit means no limit. With 1, "a,b,c" gives "a" and "b,c".
  for (int done = 0; maxsplit < 0 || done < maxsplit; ++done) {
    const std::size_t at = v.find(sep, i);
    if (at == std::string_view::npos) break;
    parts.emplace_back(v.substr(i, at - i));
    i = at + sep.size();
  }
  // The rest is added even when empty, so unlike the white space split an empty text gives one
  // empty part.
  parts.emplace_back(v.substr(i));
  return parts;
}

std::string upper(std::string_view s) {
  std::string storage;
  const std::string_view v = valid_view(s, storage);
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(v.data(), v.size()));
  // The root locale keeps the result independent of the machine's settings, such as the Turkish
  // dotted i. The length may change: "ß" becomes "SS".
  return to_utf8(u.toUpper(icu::Locale::getRoot()));
}

std::string lower(std::string_view s) {
  std::string storage;
  const std::string_view v = valid_view(s, storage);
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(v.data(), v.size()));
  return to_utf8(u.toLower(icu::Locale::getRoot()));
}

}  // namespace brontix::py
