// The command-line option parser.
#include "backtest/options.h"

#include <algorithm>
#include <cctype>

#include "core/errors.h"
#include "core/py.h"

namespace brontix {

// Turns command-line words into a Result, using the options registered earlier through add().
// parse() reads the words from left to right and ends with a returned Result, with help on `out`,
// or in error(). A misused known option stops it at once, while unknown options and stray values
// are collected and reported together at the end. usage() supplies the opening text of both help()
// and error(), so its wrapping shows in each.
OptionParser::OptionParser(std::string prog, std::string description)
    : prog_(std::move(prog)), description_(std::move(description)) {}

void OptionParser::add(const std::string& name, Kind kind, const std::string& metavar,
                       const std::string& help) {
  // The initializer follows the field order of Opt, which puts `kind` last, unlike the parameters.
  // Registration order is also the order in usage and help.
  opts_.push_back({name, metavar, help, kind});
}

// Tells an option that was not given (nullopt) from one given an empty value, as in "--name=".
std::optional<std::string> OptionParser::Result::get(const std::string& name) const {
  const auto it = values.find(name);
  if (it == values.end()) return std::nullopt;
  return it->second;
}

bool OptionParser::Result::flag(const std::string& name) const { return flags.count(name) > 0; }

std::string OptionParser::usage() const {
  std::string head = "usage: " + prog_ + " ";
  std::string indent(head.size(), ' ');
  std::vector<std::string> parts{"[-h]"};
  for (const Opt& o : opts_) {
    switch (o.kind) {
      case Kind::flag:
        parts.push_back("[--" + o.name + "]");
        break;
      case Kind::value:
        parts.push_back("[--" + o.name + " " + o.metavar + "]");
        break;
      case Kind::list:
        parts.push_back("[--" + o.name + " [" + o.metavar + " ...]]");
        break;
    }
  }
  std::string out = head, line;
  for (const std::string& p : parts) {
    // The limit counts the indent too: a 10-character head, 50 characters of line, a space and an
    // 18-character part make 79, so the part moves down. An empty line takes its part whatever the
    // length, so no blank row appears.
    if (!line.empty() && head.size() + line.size() + 1 + p.size() > 78) {
      out += line + "\n" + indent;
      line.clear();
    }
    line += (line.empty() ? "" : " ") + p;
  }
  return out + line + "\n";
}

std::string OptionParser::help() const {
  std::string s = usage();
  if (!description_.empty()) s += "\n" + description_ + "\n";
  s += "\noptions:\n";
  auto row = [&](const std::string& left, const std::string& text) {
    std::string l = "  " + left;
    if (text.empty()) return l + "\n";
    // Help text starts after 24 characters. "  -h, --help" has 12 and gets 12 spaces; a left side
    // of 24 or more puts its text on the next row.
    if (l.size() < 24) return l + std::string(24 - l.size(), ' ') + text + "\n";
    return l + "\n" + std::string(24, ' ') + text + "\n";
  };
  s += row("-h, --help", "show this help message and exit");
  for (const Opt& o : opts_) {
    std::string left = "--" + o.name;
    if (o.kind == Kind::value) left += " " + o.metavar;
    if (o.kind == Kind::list) left += " [" + o.metavar + " ...]";
    s += row(left, o.help);
  }
  return s;
}

void OptionParser::error(const std::string& text, std::ostream& err) const {
  err << usage() << prog_ << ": error: " << text << "\n";
  err.flush();
  throw ExitRequest(2);
}

namespace {
// Lets "-5" and "-0.5" serve as values of an option. A lone "-" or a word with any letter, such as
// "-1e5", does not count as a number.
bool looks_negative_number(const std::string& a) {
  if (a.size() < 2 || a[0] != '-') return false;
  bool digit = false;
  for (std::size_t i = 1; i < a.size(); ++i) {
    if (std::isdigit(static_cast<unsigned char>(a[i])))
      digit = true;
    else if (a[i] != '.')
      return false;
  }
  return digit;
}
bool is_option(const std::string& a) {
  return a.size() > 1 && a[0] == '-' && !looks_negative_number(a);
}
}  // namespace

OptionParser::Result OptionParser::parse(const std::vector<std::string>& args, std::ostream& out,
                                         std::ostream& err) const {
  Result r;
  std::vector<std::string> unknown;  // option names the parser lacks, without any "=value"
  std::size_t values_alone = 0;      // values that follow no option
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "-h" || a == "--help") {
      out << help();
      out.flush();
      throw ExitRequest(0);
    }
    if (!is_option(a)) {
      ++values_alone;
      continue;
    }
    // A bare "--" has no special meaning here and is reported as unknown, like single-dash words
    // other than -h. The cut at "=" keeps the value out of the message.
    if (a == "--" || a.rfind("--", 0) != 0) {
      unknown.push_back(a.substr(0, a.find('=')));
      continue;
    }
    std::string key = a.substr(2);
    std::optional<std::string> inline_value;
    // Only the first "=" splits, so "--params=a=1" gives key "params" and value "a=1".
    if (const std::size_t eq = key.find('='); eq != std::string::npos) {
      inline_value = key.substr(eq + 1);
      key = key.substr(0, eq);
    }
    const Opt* match = nullptr;
    std::vector<const Opt*> prefixed;
    for (const Opt& o : opts_) {
      // An exact name wins over longer names that begin with it: with "from" and "from-date"
      // registered, "--from" is accepted while "--fro" is ambiguous.
      if (o.name == key) {
        match = &o;
        break;
      }
      if (o.name.rfind(key, 0) == 0) prefixed.push_back(&o);
    }
    if (!match && key.size() > 0 && std::string("help").rfind(key, 0) == 0 && prefixed.empty()) {
      out << help();
      out.flush();
      throw ExitRequest(0);
    }
    if (!match) {
      if (prefixed.size() == 1) {
        match = prefixed.front();
      } else if (prefixed.size() > 1) {
        std::string names;
        for (const Opt* o : prefixed) names += (names.empty() ? "" : ", ") + ("--" + o->name);
        // error() throws, so `match` is not null once this block is passed.
        error("ambiguous option: --" + key + " could match " + names, err);
      } else {
        unknown.push_back("--" + key);
        continue;
      }
    }
    const std::string shown = "--" + match->name;
    switch (match->kind) {
      case Kind::flag:
        if (inline_value) error("argument " + shown + ": ignored explicit argument", err);
        r.flags[match->name] = true;
        break;
      case Kind::value:
        if (inline_value) {
          r.values[match->name] = *inline_value;
        } else if (i + 1 < args.size() && !is_option(args[i + 1])) {
          r.values[match->name] = args[++i];
        } else {
          error("argument " + shown + ": expected one argument", err);
        }
        break;
      case Kind::list: {
        std::vector<std::string> vals;
        if (inline_value)
          vals.push_back(*inline_value);
        else
          while (i + 1 < args.size() && !is_option(args[i + 1])) vals.push_back(args[++i]);
        // Assignment replaces the list of an earlier occurrence, and an option with no words after
        // it stores an empty list.
        r.lists[match->name] = std::move(vals);
        break;
      }
    }
  }
  // Waiting until here lets a later -h still print help. "--foo a b" with no such option gives
  // "unrecognized arguments: --foo; 2 values without an option".
  if (!unknown.empty() || values_alone > 0) {
    // Unknown options by name (as the usual parser does); values are counted, never repeated.
    std::string text = "unrecognized arguments:";
    for (const std::string& name : unknown) text += " " + py::cut(name, 40);
    if (values_alone > 0)
      text += (unknown.empty() ? " " : "; ") + std::to_string(values_alone) +
              (values_alone == 1 ? " value" : " values") + " without an option";
    error(text, err);
  }
  return r;
}

}  // namespace brontix
