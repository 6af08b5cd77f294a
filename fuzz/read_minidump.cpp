// Feeds arbitrary bytes to the crash dump reader and describes what it accepts. Run with an
// RSS limit (scripts/fuzz passes one): a dump that makes the reader allocate far beyond its
// own size is a fault here as much as a crash is.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/crash/MinidumpReader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  std::string error;
  const auto dump = crash::ReadMinidump(bytes, error);
  if (dump) (void)crash::DescribeMinidump(*dump);
  return 0;
}
