#pragma once
// A small command-line option parser in the manner of the usual Python one: long options only
// (plus -h/--help), "--name value" and "--name=value", any unique prefix of a long option, the
// last occurrence winning. Errors print the usage line and "<prog>: error: <text>" and end with
// exit status 2; help prints usage, description and options and ends with status 0 (both by
// throwing ExitRequest after writing to the given streams). Error texts never repeat a value.
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace brontix {

class OptionParser {
 public:
  enum class Kind { flag, value, list };

  OptionParser(std::string prog, std::string description = "");
  // `name` without dashes ("risk-pct"); `metavar` shown in usage; `help` may be empty.
  void add(const std::string& name, Kind kind, const std::string& metavar = "",
           const std::string& help = "");

  struct Result {
    std::map<std::string, std::string> values;              // value options given
    std::map<std::string, bool> flags;                      // flags given
    std::map<std::string, std::vector<std::string>> lists;  // list options given
    std::optional<std::string> get(const std::string& name) const;
    bool flag(const std::string& name) const;
  };

  // Parses `args` (without the program name). Throws ExitRequest(2) after an error message,
  // ExitRequest(0) after the help text.
  Result parse(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) const;
  // Writes the usage line and "<prog>: error: <text>" to `err` and throws ExitRequest(2).
  [[noreturn]] void error(const std::string& text, std::ostream& err) const;
  std::string usage() const;
  std::string help() const;

 private:
  struct Opt {
    std::string name, metavar, help;
    Kind kind;
  };
  std::string prog_, description_;
  std::vector<Opt> opts_;
};

}  // namespace brontix
