#pragma once
// Reads a minidump file into plain values and describes it as text: the streams, the
// system, the exception with the faulting thread's registers and a word dump of its stack,
// and the modules. Used by tools/qev-dump and the tests; no signal-handler limits here.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/crash/MinidumpFormat.h"

namespace crash {

struct DumpModule {
  uint64_t base = 0;
  uint32_t size = 0;
  std::string name;  // UTF-8
};

// Bytes of the dump are views into the file the Minidump keeps: a crafted dump whose many
// descriptors all name one large region costs that region once, not once per descriptor.
struct DumpMemory {
  uint64_t start = 0;
  std::string_view bytes;
};

struct DumpThread {
  uint32_t id = 0;
  DumpMemory stack;
  std::optional<md::ContextAmd64> context;
};

struct Minidump {
  std::shared_ptr<const std::string> file;  // what the views point into
  std::vector<uint32_t> streamTypes;
  std::optional<md::SystemInfo> system;
  std::string osText;
  std::optional<md::ExceptionStream> exception;
  std::optional<md::ContextAmd64> exceptionContext;
  std::vector<DumpModule> modules;
  std::vector<DumpThread> threads;
  std::vector<DumpMemory> memory;
  std::string comment;
  std::string maps;
};

// Every location is checked against the file's size; a dump that does not hold together
// gives nullopt and the reason. Memory and stack bytes are not copied; a name or text longer
// than kMaxDumpString bytes is refused.
constexpr uint32_t kMaxDumpString = 65536;
std::optional<Minidump> ReadMinidump(const std::string& bytes, std::string& error);

// The module holding address, or nullptr.
const DumpModule* ModuleAt(const Minidump& dump, uint64_t address);

std::string DescribeMinidump(const Minidump& dump);

}  // namespace crash
