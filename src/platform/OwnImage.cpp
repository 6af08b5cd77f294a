#include "platform/OwnImage.h"

#include <fcntl.h>

namespace plat {

namespace {

// Opened once and kept for the life of the process.
int Held() {
  static const int fd = ::open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
  return fd;
}

}  // namespace

void HoldOwnImage() { Held(); }

int OwnImageFd() { return Held(); }

}  // namespace plat
