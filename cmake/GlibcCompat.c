/* Linked into the programs that carry the C++ runtime (qev_portable_runtime in CMakeLists.txt).
 * The static libgcc and libstdc++ of this compiler were built against glibc 2.36 and call two
 * functions that older C libraries lack: the unwinder asks _dl_find_object (2.35) which module
 * holds an address, std::random_device calls arc4random (2.36). Defined here, hidden, the
 * program binds to these and asks the desktop's glibc for nothing newer than 2.34; shared
 * libraries keep calling glibc's own. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <link.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/random.h>
#include <unistd.h>

struct Search {
  uintptr_t address;
  struct dl_find_object* out;
};

/* The module whose loaded segments hold the address: its extent and its PT_GNU_EH_FRAME. */
static int Visit(struct dl_phdr_info* info, size_t size, void* data) {
  struct Search* search = data;
  uintptr_t start = UINTPTR_MAX, end = 0;
  void* ehFrame = NULL;
  int inside = 0;
  (void)size;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)* ph = &info->dlpi_phdr[i];
    const uintptr_t low = info->dlpi_addr + ph->p_vaddr;
    if (ph->p_type == PT_LOAD) {
      if (low < start) start = low;
      if (low + ph->p_memsz > end) end = low + ph->p_memsz;
      if (search->address >= low && search->address - low < ph->p_memsz) inside = 1;
    } else if (ph->p_type == PT_GNU_EH_FRAME) {
      ehFrame = (void*)low;
    }
  }
  if (!inside) return 0;
  search->out->dlfo_map_start = (void*)start;
  search->out->dlfo_map_end = (void*)end;
  search->out->dlfo_eh_frame = ehFrame;
  return 1;
}

__attribute__((visibility("hidden"))) int _dl_find_object(void* address, struct dl_find_object* result) {
  struct Search search = {(uintptr_t)address, result};
  Dl_info info;
  struct link_map* map = NULL;
  memset(result, 0, sizeof *result);
  if (dl_iterate_phdr(Visit, &search) != 1) return -1;
  if (!dladdr1(address, &info, (void**)&map, RTLD_DL_LINKMAP) || !map) return -1;
  result->dlfo_link_map = map;
  return 0;
}

__attribute__((visibility("hidden"))) uint32_t arc4random(void) {
  uint32_t value;
  for (;;) {
    const ssize_t n = getrandom(&value, sizeof value, 0);
    if (n == (ssize_t)sizeof value) return value;
    if (n < 0 && errno == EINTR) continue;
    break;
  }
  /* Kernels before 3.17 have no getrandom. */
  const int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd >= 0 && read(fd, &value, sizeof value) == (ssize_t)sizeof value) {
    close(fd);
    return value;
  }
  abort();
}
