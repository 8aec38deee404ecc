#include "supervisor/single_instance.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "core/py.h"
#include "supervisor/program.h"

namespace brontix {

namespace {
int instance_fd = -1;  // the held lock; never closed
}

std::string instance_name(const std::filesystem::path& folder) {
  const std::string text = py::lower(folder.string());
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(text.data(), text.size(), md, &len, EVP_sha1(), nullptr) != 1)
    throw std::runtime_error("sha1");
  static const char* hex = "0123456789abcdef";
  std::string out = "brontix-";
  for (unsigned int i = 0; i < 8 && i < len; ++i) {
    out += hex[md[i] >> 4];
    out += hex[md[i] & 15];
  }
  return out;
}

int take_instance_lock(const std::filesystem::path& folder) {
  try {
    const auto file = folder / (instance_name(folder) + ".lock");
    const int fd = open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return -2;
    int rc;
    do {
      rc = flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc == 0) return fd;
    const int err = errno;
    close(fd);
    return err == EWOULDBLOCK ? -1 : -2;
  } catch (...) {
    return -2;
  }
}

bool already_running() {
  const int fd = take_instance_lock(HERE());
  if (fd >= 0) instance_fd = fd;
  return fd == -1;
}

}  // namespace brontix
