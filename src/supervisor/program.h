#pragma once
// What both roles of the executable share: the application folder, the launch kind and the exit
// statuses the supervisor reads from its worker.
#include <filesystem>
#include <string>

namespace brontix {

// Exit status of a worker that found its dashboard port already answering at start-up.
inline constexpr int EXIT_DUPLICATE = 4;
// Exit status of a worker stopped by Ctrl+C.
inline constexpr int EXIT_USER = 130;

// True for the statuses that mean the user stopped the worker: 130, the Windows console
// interrupt status 0xC000013A (3221225786, or -1073741510 read as signed) and, on this system, a
// worker ended by an interrupt signal it did not handle itself (-SIGINT).
bool is_user_code(long long code);

// The application folder (the working folder of both roles).
std::filesystem::path HERE();

// True when the executable runs from the application folder itself (the delivered program);
// false for a development build that finds the application folder above its own folder.
bool COMPILED();

}  // namespace brontix

namespace brontix {
// Writes one line on standard output and flushes it at once.
void say(const std::string& line);
}  // namespace brontix
