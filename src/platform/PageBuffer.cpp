/*
 * Backs PageBuffer with private anonymous mmap mappings, which Release returns whole through
 * munmap.
 */
#include "platform/PageBuffer.h"

#include <sys/mman.h>

namespace plat {

bool PageBuffer::Allocate(size_t size) {
  // Any old mapping is unmapped first, so a failure or a size of zero leaves the buffer empty.
  Release();
  if (size == 0) return false;
  void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return false;
  m_data = static_cast<char*>(p);
  m_size = size;
  return true;
}

void PageBuffer::Release() {
  if (m_data) ::munmap(m_data, m_size);
  m_data = nullptr;
  m_size = 0;
}

}  // namespace plat
