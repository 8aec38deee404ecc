#pragma once
// At most one supervisor per application folder: an exclusive flock on a lock file in the folder,
// named after the folder, held for the life of the process and never inherited by a child.
#include <filesystem>
#include <string>

namespace brontix {

// "brontix-" followed by the first 16 lower-case hexadecimal digits of the SHA-1 of the lower-cased
// folder path (UTF-8).
std::string instance_name(const std::filesystem::path& folder);

// Tries to take the folder's lock. Answers the open lock descriptor (kept open for as long as the
// lock is to be held) or -1 when another process holds it; -2 when the test itself failed.
int take_instance_lock(const std::filesystem::path& folder);

// True when another process of the application folder already holds the lock; false otherwise,
// also when the test fails. The lock taken here stays held until the process ends.
bool already_running();

}  // namespace brontix
