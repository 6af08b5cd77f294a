#pragma once
// A large scratch buffer taken straight from the kernel: zeroed, committed only as it is
// written, and given back whole when released. Many of them come and go while a package
// downloads, and the allocator would otherwise keep their memory in per-thread pools.
#include <cstddef>

namespace plat {

class PageBuffer {
 public:
  PageBuffer() = default;
  ~PageBuffer() { Release(); }
  PageBuffer(const PageBuffer&) = delete;
  PageBuffer& operator=(const PageBuffer&) = delete;

  // Replaces the buffer with one of size bytes; false (and empty) when there is no memory.
  bool Allocate(size_t size);
  void Release();

  char* Data() { return m_data; }
  size_t Size() const { return m_size; }
  bool Empty() const { return m_size == 0; }

 private:
  char* m_data = nullptr;
  size_t m_size = 0;
};

}  // namespace plat
