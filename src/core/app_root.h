#pragma once
// The application folder: it holds config.yaml, .env, data/, logs/, web/ and tools/.
#include <filesystem>

namespace brontix {

// The application folder. By default the folder of the executable, or its nearest ancestor that
// holds web/i18n.json (so a build inside the repository uses the repository).
std::filesystem::path root();

// Sets the application folder (tests, --root).
void set_root(const std::filesystem::path& p);

// Finds the default application folder from the running executable.
std::filesystem::path default_root();

}  // namespace brontix
