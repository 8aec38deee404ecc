/*
 * Classifies worker exit statuses, tells a delivered program from a development build and prints
 * flushed lines.
 */
#include "supervisor/program.h"

#include <signal.h>

#include <cstdio>
#include <system_error>

#include "core/app_root.h"
#include "supervisor/process.h"

namespace brontix {

bool is_user_code(long long code) {
  return code == EXIT_USER || code == 3221225786LL || code == -1073741510LL || code == -SIGINT;
}

std::filesystem::path HERE() { return root(); }

// `equivalent` compares the folders themselves, not their spelling, so a path through a link still
// matches. An error counts as false.
bool COMPILED() {
  std::error_code ec;
  const auto exe_dir = own_executable().parent_path();
  return std::filesystem::equivalent(exe_dir, HERE(), ec) && !ec;
}

}  // namespace brontix

namespace brontix {
void say(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}
}  // namespace brontix
