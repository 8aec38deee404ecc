#pragma once
// At most one supervisor per application folder: an exclusive flock on the folder itself, held for
// the life of the process and never inherited by a child. The folder cannot be removed while the
// program runs from it, so the guard cannot be taken away behind the holder's back.
#include <filesystem>

namespace brontix {

// Tries to take the folder's lock. Answers the open descriptor of the folder (kept open for as
// long as the lock is to be held) or -1 when another process holds it; -2 when the test itself
// failed.
int take_instance_lock(const std::filesystem::path& folder);

// True when another process of the application folder already holds the lock; false otherwise,
// also when the test fails. The lock taken here stays held until the process ends.
bool already_running();

}  // namespace brontix
