/*
 * Finds the application directory on first use, unless one was set before, and keeps it under a
 * mutex.
 */
#include "core/app_root.h"

#include <mutex>
#include <system_error>

namespace brontix {
namespace fs = std::filesystem;

namespace {
std::mutex root_mutex;
fs::path& root_slot() {
  static fs::path p;
  return p;
}
}  // namespace

fs::path default_root() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  fs::path dir = ec ? fs::current_path() : exe.parent_path();
  for (fs::path p = dir; !p.empty(); p = p.parent_path()) {
    if (fs::exists(p / "web" / "i18n.json", ec)) return p;
    // The parent of the root path is the root path itself, so without this check the loop would
    // not end.
    if (p == p.root_path()) break;
  }
  return dir;
}

fs::path root() {
  std::lock_guard lock(root_mutex);
  auto& r = root_slot();
  if (r.empty()) r = default_root();
  return r;
}

void set_root(const fs::path& p) {
  std::lock_guard lock(root_mutex);
  root_slot() = fs::absolute(p);
}

}  // namespace brontix
