// qev-dump DUMP: prints an installer crash dump (a minidump) as text: its streams, the
// system, the exception and the faulting thread's registers, a word dump of its stack and
// the module list. Exit code 0, or 1 with the reason when the file is unreadable or no dump.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/crash/MinidumpReader.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: qev-dump DUMP\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "qev-dump: cannot open %s\n", argv[1]);
    return 1;
  }
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string error;
  const auto dump = crash::ReadMinidump(bytes, error);
  if (!dump) {
    std::fprintf(stderr, "qev-dump: %s: %s\n", argv[1], error.c_str());
    return 1;
  }
  std::fputs(crash::DescribeMinidump(*dump).c_str(), stdout);
  return 0;
}
