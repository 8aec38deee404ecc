/*
 * Guards the application folder with a non-blocking flock whose open descriptor carries the lock.
 */
#include "supervisor/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "supervisor/program.h"

namespace brontix {

namespace {
int instance_fd = -1;  // the held lock; never closed
}

int take_instance_lock(const std::filesystem::path& folder) {
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return -2;
  int rc;
  do {
    rc = flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc == 0) return fd;
  // `close` may change errno, so it is saved first.
  const int err = errno;
  close(fd);
  return err == EWOULDBLOCK ? -1 : -2;
}

// Call it once: flock treats a second open of the folder as a rival, even within the holding
// process.
bool already_running() {
  const int fd = take_instance_lock(HERE());
  if (fd >= 0) instance_fd = fd;
  return fd == -1;
}

}  // namespace brontix
