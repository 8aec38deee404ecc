#pragma once
// Exceptions for operations that "raise". A ValueError's message is the user-facing text.
#include <stdexcept>
#include <string>

namespace brontix {

struct ValueError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Names the missing key in its message.
struct KeyError : std::runtime_error {
  explicit KeyError(const std::string& key) : std::runtime_error(key), key_(key) {}
  const std::string& key() const noexcept { return key_; }

 private:
  std::string key_;
};

struct TypeError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A command line's request to stop with a message.
struct StopRequest : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A request to end the process with an exit code.
struct ExitRequest : std::exception {
  explicit ExitRequest(int code) : code(code) {}
  const char* what() const noexcept override { return "exit requested"; }
  int code;
};

}  // namespace brontix
