// JSON text as Python's json.dumps writes it, and JSON reading as json.loads does.
#include "core/json.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <unordered_map>

#include "core/errors.h"
#include "core/py.h"
#include "core/py_utf8.h"

namespace brontix::py {
namespace {

void escape_u(std::string& out, unsigned unit) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "\\u%04x", unit);
  out += buf;
}

// The loop decodes character by character and needs well-formed input, so broken UTF-8 is repaired
// first. `fixed` is declared outside the `if` because `raw` then views it until the function ends.
void write_string(std::string& out, std::string_view raw, bool ensure_ascii) {
  std::string fixed;
  if (!valid_utf8(raw)) {
    fixed = fix_utf8(raw);
    raw = fixed;
  }
  out += '"';
  for (std::size_t i = 0; i < raw.size();) {
    const auto st = utf8::decode(raw, i);
    const char32_t c = st.cp;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      default:
        // Control characters are escaped in either mode, as JSON forbids them raw. DEL (0x7F) is
        // plain ASCII, yet Python escapes it too under ensure_ascii; without that option it goes
        // out unchanged.
        if (c < 0x20 || (ensure_ascii && c >= 0x7F && c <= 0xFFFF)) {
          escape_u(out, static_cast<unsigned>(c));
        } else if (ensure_ascii && c > 0xFFFF) {
          const char32_t v = c - 0x10000;
          escape_u(out, 0xD800 | static_cast<unsigned>(v >> 10));
          escape_u(out, 0xDC00 | static_cast<unsigned>(v & 0x3FF));
        } else {
          out.append(raw, i, st.size);
        }
    }
    i += st.size;
  }
  out += '"';
}

// State of one `dumps` call. `opt` is a reference, so the options must outlive the writer, and the
// member order matters because `dumps` fills the struct by position.
struct Writer {
  const DumpOptions& opt;
  std::string item_sep, key_sep;
  std::string out;

  // Reads `*opt.indent`, so call it only when an indent is set. A negative indent counts as 0 and
  // gives bare newlines; indent 2 at level 3 gives six blanks.
  void newline(int level) {
    out += '\n';
    out.append(static_cast<std::size_t>(std::max(0, *opt.indent) * level), ' ');
  }

  // Appends `v` to `out`, calling itself for nested items. `level` is the depth of `v` itself: its
  // items are indented at `level + 1`, its closing bracket at `level`.
  void write(const Value& v, int level) {
    switch (v.type()) {
      case Value::value_t::null:
      case Value::value_t::discarded:
        out += "null";
        return;
      case Value::value_t::boolean:
        out += v.get<bool>() ? "true" : "false";
        return;
      case Value::value_t::number_integer:
        out += std::to_string(v.get<std::int64_t>());
        return;
      case Value::value_t::number_unsigned:
        out += std::to_string(v.get<std::uint64_t>());
        return;
      case Value::value_t::number_float: {
        const double x = v.get<double>();
        // `repr` keeps a whole float recognisable, 1.0 rather than 1, so that reading the text
        // back gives a float again.
        out += std::isfinite(x) ? repr(x) : "null";
        return;
      }
      case Value::value_t::string:
        write_string(out, v.get_ref<const std::string&>(), opt.ensure_ascii);
        return;
      case Value::value_t::binary:
        throw TypeError("Object of type bytes is not JSON serializable");
      case Value::value_t::array:
      case Value::value_t::object:
        break;
    }
    const bool is_object = v.is_object();
    // Returns before any newline is written, so an empty container stays `[]` or `{}` even with an
    // indent.
    if (v.empty()) {
      out += is_object ? "{}" : "[]";
      return;
    }
    out += is_object ? '{' : '[';
    if (opt.indent) newline(level + 1);
    bool first = true;
    if (is_object) {
      for (const auto& [key, item] : v.items()) {
        if (!first) separator(level + 1);
        first = false;
        write_string(out, key, opt.ensure_ascii);
        out += key_sep;
        write(item, level + 1);
      }
    } else {
      for (const auto& item : v) {
        if (!first) separator(level + 1);
        first = false;
        write(item, level + 1);
      }
    }
    if (opt.indent) newline(level);
    out += is_object ? '}' : ']';
  }

  // Called before each item but the first, so no comma trails. With an indent the newline follows
  // `item_sep` directly, which is why the default separator then has no blank after its comma.
  void separator(int level) {
    out += item_sep;
    if (opt.indent) newline(level);
  }
};

// json.loads: a strict JSON reader with Python's additions (the bare words NaN, Infinity and
// -Infinity) and Python's error texts, which name the kind of fault and its place but never quote
// the text. Containers nested deeper than kMaxNesting are refused, so nothing recursive that
// later copies or writes the value can run out of stack.
class Reader {
 public:
  // Keeps a view, not a copy: the text must stay alive until `document` returns.
  explicit Reader(std::string_view text) : s_(text) {}

  Value document() {
    skip_space();
    Value v = value();
    skip_space();
    if (i_ != s_.size()) fail("Extra data", i_);
    return v;
  }

 private:
  // `pos` is a byte offset and may equal the text's size. The place is counted from the start only
  // when an error is raised, so normal reading pays nothing for it. In `["š" x]` the x is at byte
  // 6 but is reported as column 6, char 5.
  [[noreturn]] void fail(const char* what, std::size_t pos) const {
    // Python counts characters, not bytes: line, column from 1, char from 0.
    std::size_t line = 1, column = 1, chars = 0;
    for (std::size_t k = 0; k < pos && k < s_.size(); ++k) {
      const unsigned char c = static_cast<unsigned char>(s_[k]);
      // A byte of the form 10xxxxxx continues a character that was already counted at its first
      // byte.
      if ((c & 0xC0) == 0x80) continue;
      ++chars;
      if (c == '\n') {
        ++line;
        column = 1;
      } else {
        ++column;
      }
    }
    throw ValueError(std::string(what) + ": line " + std::to_string(line) + " column " +
                     std::to_string(column) + " (char " + std::to_string(chars) + ")");
  }

  void skip_space() {
    while (i_ < s_.size()) {
      const char c = s_[i_];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return;
      ++i_;
    }
  }

  // Moves on only after a full match, so a failed attempt leaves `i_` at the start of the word for
  // the error text. What follows the word is left to the caller: `nullx` reads as null with an x
  // left over.
  bool word(std::string_view w) {
    if (s_.substr(i_, w.size()) != w) return false;
    i_ += w.size();
    return true;
  }

  // Reads one value of whatever kind its first character announces. The caller has skipped white
  // space before it; afterwards `i_` stands just past the value.
  Value value() {
    if (i_ >= s_.size()) fail("Expecting value", i_);
    switch (s_[i_]) {
      case '{':
        return object();
      case '[':
        return array();
      case '"':
        return Value(string());
      case 'n':
        if (word("null")) return nullptr;
        break;
      case 't':
        if (word("true")) return true;
        break;
      case 'f':
        if (word("false")) return false;
        break;
      case 'N':
        if (word("NaN")) return std::numeric_limits<double>::quiet_NaN();
        break;
      case 'I':
        if (word("Infinity")) return std::numeric_limits<double>::infinity();
        break;
      case '-':
        // Tried before `number`, which would refuse a minus sign with no digit after it.
        if (word("-Infinity")) return -std::numeric_limits<double>::infinity();
        return number();
      default:
        if (s_[i_] >= '0' && s_[i_] <= '9') return number();
    }
    fail("Expecting value", i_);
  }

  // Runs before a container reads its items, so the reader's own recursion is bounded as well.
  // Each normal return lowers `depth_` again; a throw need not, because it ends the reading.
  void enter() {
    if (++depth_ > kMaxNesting) fail("Document nested too deeply", i_);
  }

  Value object() {
    enter();
    Value out = Value::object();
    ++i_;
    skip_space();
    if (i_ < s_.size() && s_[i_] == '}') {
      ++i_;
      --depth_;
      return out;
    }
    // The mapping keeps insertion order in a vector; large ones get an index of their keys so
    // that reading them stays linear.
    auto& members = static_cast<Value::object_t::Container&>(out.get_ref<Value::object_t&>());
    // Maps a key to its position in `members`, which stays right when the vector grows and moves
    // its elements. It remains empty while there are fewer than 16 members.
    std::unordered_map<std::string, std::size_t> index;
    constexpr std::size_t kIndexFrom = 16;
    for (;;) {
      // Also reached after a comma, so a trailing comma as in `{"a":1,}` is refused at the closing
      // brace.
      if (i_ >= s_.size() || s_[i_] != '"')
        fail("Expecting property name enclosed in double quotes", i_);
      std::string key = string();
      skip_space();
      if (i_ >= s_.size() || s_[i_] != ':') fail("Expecting ':' delimiter", i_);
      ++i_;
      skip_space();
      Value item = value();
      // A repeated key keeps its first place and takes the last value, as a Python dict does.
      std::size_t at = members.size();
      if (members.size() < kIndexFrom) {
        for (std::size_t k = 0; k < members.size(); ++k) {
          if (members[k].first == key) {
            at = k;
            break;
          }
        }
      } else {
        // True just once, when a key arrives with 16 members already stored; from then on the
        // index holds at least those. Their keys are unique, so each gets its own position.
        if (index.empty()) {
          for (std::size_t k = 0; k < members.size(); ++k) index.emplace(members[k].first, k);
        }
        // Either records the new key at the position it is about to take, or finds the position of
        // the earlier one. `at` still equals `members.size()` for a new key, which means append
        // below. The key is copied here because it is moved into `members` later.
        auto [it, added] = index.emplace(key, members.size());
        if (!added) at = it->second;
      }
      if (at < members.size()) {
        members[at].second = std::move(item);
      } else {
        members.emplace_back(std::move(key), std::move(item));
      }
      skip_space();
      if (i_ < s_.size() && s_[i_] == '}') break;
      if (i_ >= s_.size() || s_[i_] != ',') fail("Expecting ',' delimiter", i_);
      ++i_;
      skip_space();
    }
    ++i_;
    --depth_;
    return out;
  }

  Value array() {
    enter();
    Value out = Value::array();
    ++i_;
    skip_space();
    if (i_ < s_.size() && s_[i_] == ']') {
      ++i_;
      --depth_;
      return out;
    }
    for (;;) {
      // After a comma a value must follow: `[1,]` fails here with "Expecting value" at the
      // bracket.
      out.push_back(value());
      skip_space();
      if (i_ < s_.size() && s_[i_] == ']') break;
      if (i_ >= s_.size() || s_[i_] != ',') fail("Expecting ',' delimiter", i_);
      ++i_;
      skip_space();
    }
    ++i_;
    --depth_;
    return out;
  }

  // Four hex digits at s_[at]; -1 when they are not.
  long hex4(std::size_t at) const {
    if (at + 4 > s_.size()) return -1;
    long v = 0;
    for (std::size_t k = at; k < at + 4; ++k) {
      const char c = s_[k];
      int d;
      if (c >= '0' && c <= '9') {
        d = c - '0';
      } else if (c >= 'a' && c <= 'f') {
        d = c - 'a' + 10;
      } else if (c >= 'A' && c <= 'F') {
        d = c - 'A' + 10;
      } else {
        return -1;
      }
      // For `0161` the running value is 0, 1, 22 and then 353, which is 0x161.
      v = v * 16 + d;
    }
    return v;
  }

  // The text of a string token starting at the quote at s_[i_]. An unpaired surrogate escape
  // becomes U+FFFD (the value holds UTF-8, which cannot carry one).
  std::string string() {
    // The opening quote's place is kept because an unterminated string is reported there, not at
    // the end of the text.
    const std::size_t begin = i_++;
    std::string out;
    for (;;) {
      // Plain ASCII is copied as one run. The run ends at a quote, a backslash, a control
      // character or a non-ASCII byte, each of which is handled below.
      std::size_t run = i_;
      while (run < s_.size()) {
        const unsigned char c = static_cast<unsigned char>(s_[run]);
        if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
        ++run;
      }
      out.append(s_, i_, run - i_);
      i_ = run;
      if (i_ >= s_.size()) fail("Unterminated string starting at", begin);
      const unsigned char c = static_cast<unsigned char>(s_[i_]);
      if (c == '"') {
        ++i_;
        return out;
      }
      if (c < 0x20) fail("Invalid control character at", i_);
      if (c >= 0x80) {
        const utf8::Step st = utf8::decode(s_, i_);
        // Reading refuses bad UTF-8, while `write_string` repairs it.
        if (!st.valid) fail("Invalid UTF-8 byte at", i_);
        out.append(s_, i_, st.size);
        i_ += st.size;
        continue;
      }
      // A backslash escape.
      if (i_ + 1 >= s_.size()) fail("Unterminated string starting at", begin);
      const char e = s_[i_ + 1];
      const char* simple = nullptr;
      switch (e) {
        case '"':
          simple = "\"";
          break;
        case '\\':
          simple = "\\";
          break;
        case '/':
          simple = "/";
          break;
        case 'b':
          simple = "\b";
          break;
        case 'f':
          simple = "\f";
          break;
        case 'n':
          simple = "\n";
          break;
        case 'r':
          simple = "\r";
          break;
        case 't':
          simple = "\t";
          break;
        case 'u':
          break;
        default:
          fail("Invalid \\escape", i_);
      }
      if (simple != nullptr) {
        out += simple;
        i_ += 2;
        continue;
      }
      long cp = hex4(i_ + 2);
      // The reported place is the `u`, one past the backslash, while an unknown escape is reported
      // at the backslash itself.
      if (cp < 0) fail("Invalid \\uXXXX escape", i_ + 1);
      i_ += 6;
      if (cp >= 0xD800 && cp <= 0xDBFF) {
        const long low =
            i_ + 1 < s_.size() && s_[i_] == '\\' && s_[i_ + 1] == 'u' ? hex4(i_ + 2) : -1;
        if (low >= 0xDC00 && low <= 0xDFFF) {
          // Reverses the split in `write_string`: D83D and DE00 give 0x10000 + 0xF400 + 0x200 =
          // 0x1F600.
          cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          i_ += 6;
        } else {
          cp = utf8::kReplacement;
        }
      } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
        cp = utf8::kReplacement;
      }
      utf8::append(out, static_cast<char32_t>(cp));
    }
  }

  // A number as Python's JSON scanner takes it: -?(0|[1-9]\d*)(\.\d+)?([eE][-+]?\d+)?, where a
  // fraction or exponent without digits is not part of the number. Integers that no 64-bit
  // integer holds become floats.
  Value number() {
    const std::size_t begin = i_;
    auto digits = [&](std::size_t k) {
      while (k < s_.size() && s_[k] >= '0' && s_[k] <= '9') ++k;
      return k;
    };
    std::size_t k = begin;
    if (s_[k] == '-') ++k;
    if (k >= s_.size() || s_[k] < '0' || s_[k] > '9') fail("Expecting value", begin);
    // A leading zero stands alone, so `01` reads as 0 and the 1 is left for the caller to refuse.
    k = s_[k] == '0' ? k + 1 : digits(k);
    bool is_float = false;
    if (k + 1 < s_.size() && s_[k] == '.' && s_[k + 1] >= '0' && s_[k + 1] <= '9') {
      k = digits(k + 1);
      is_float = true;
    }
    if (k < s_.size() && (s_[k] == 'e' || s_[k] == 'E')) {
      // `e` probes ahead and `k` moves only once a digit is found. From `1e+` just the 1 is taken,
      // as an integer.
      std::size_t e = k + 1;
      if (e < s_.size() && (s_[e] == '+' || s_[e] == '-')) ++e;
      if (e < s_.size() && s_[e] >= '0' && s_[e] <= '9') {
        k = digits(e);
        is_float = true;
      }
    }
    i_ = k;
    const std::string_view text = s_.substr(begin, k - begin);
    const char* first = text.data();
    const char* last = text.data() + text.size();
    if (!is_float) {
      std::int64_t v = 0;
      // Signed comes first, so the unsigned kind is used only above 9223372036854775807. Integers
      // that fit neither fall through to the double below.
      if (std::from_chars(first, last, v).ec == std::errc()) return v;
      std::uint64_t u = 0;
      if (text[0] != '-' && std::from_chars(first, last, u).ec == std::errc()) return u;
    }
    double x = 0;
    const auto res = std::from_chars(first, last, x);
    if (res.ec == std::errc() && res.ptr == last) return x;
    // Beyond the range of a double: float() gives an infinity or zero.
    return *try_float(text);
  }

  std::string_view s_;
  // Byte offset of the next unread character.
  std::size_t i_ = 0;
  int depth_ = 0;
};

}  // namespace

std::string dumps(const Value& v, const DumpOptions& opt) {
  Writer w{opt, {}, {}, {}};
  // Given separators are used as they stand, even with an indent.
  if (opt.separators) {
    w.item_sep = opt.separators->first;
    w.key_sep = opt.separators->second;
  } else {
    w.item_sep = opt.indent ? "," : ", ";
    w.key_sep = ": ";
  }
  w.write(v, 0);
  // `w.out` is a member, not a local variable, so a plain return would copy the whole text.
  return std::move(w.out);
}

Value loads(std::string_view text) { return Reader(text).document(); }

}  // namespace brontix::py
