#include "core/config_load.h"

#include <stdlib.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>

#include "core/app_root.h"
#include "core/errors.h"
#include "core/py.h"

namespace brontix {
namespace fs = std::filesystem;

namespace {

// The whole file as bytes; throws std::system_error naming the file when it cannot be read.
std::string read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::system_error(errno, std::generic_category(), "cannot open " + file.string());
  std::ostringstream s;
  s << in.rdbuf();
  if (in.bad())
    throw std::system_error(EIO, std::generic_category(), "cannot read " + file.string());
  return s.str();
}

// Text read as UTF-8; throws ValueError naming the file when it is not valid UTF-8.
std::string read_utf8(const fs::path& file) {
  std::string text = read_file(file);
  if (!py::valid_utf8(text)) throw ValueError(file.string() + ": not valid UTF-8 text");
  return text;
}

// Sets one .env assignment unless the name is already in the environment. Names the
// environment cannot hold (empty, with "=" or NUL) and values with NUL are skipped.
void set_default(const std::string& name, const std::string& value) {
  if (name.empty() || name.find('=') != std::string::npos || name.find('\0') != std::string::npos ||
      value.find('\0') != std::string::npos)
    return;
  if (::getenv(name.c_str()) != nullptr) return;
  ::setenv(name.c_str(), value.c_str(), 0);
}

void apply_env_line(std::string_view raw) {
  std::string line = py::strip(raw);
  if (line.empty() || line.front() == '#') return;
  const std::size_t eq = line.find('=');
  if (eq == std::string::npos) return;
  std::string name = py::strip(std::string_view(line).substr(0, eq));
  std::string value = py::strip(std::string_view(line).substr(eq + 1));
  value = py::strip(py::strip(value, "\""), "'");
  set_default(name, value);
}

}  // namespace

void load_env(const fs::path& file) {
  std::error_code ec;
  if (!fs::exists(file, ec)) {
    if (ec && ec != std::errc::no_such_file_or_directory && ec != std::errc::not_a_directory)
      throw fs::filesystem_error("cannot examine .env", file, ec);
    return;
  }
  const std::string text = read_utf8(file);
  // Lines end at LF, CR LF or CR.
  const std::string_view all = text;
  std::size_t i = 0;
  while (i < all.size()) {
    const std::size_t end = all.find_first_of("\r\n", i);
    if (end == std::string_view::npos) {
      apply_env_line(all.substr(i));
      break;
    }
    apply_env_line(all.substr(i, end - i));
    i = end + (all.compare(end, 2, "\r\n") == 0 ? 2 : 1);
  }
}

void load_env() { load_env(root() / ".env"); }

Value load_config(const fs::path& file) {
  const std::string text = read_utf8(file);
  try {
    return parse_yaml(text);
  } catch (const ValueError& e) {
    throw ValueError(file.string() + ": " + e.what());
  }
}

Value load_config() { return load_config(root() / "config.yaml"); }

}  // namespace brontix
