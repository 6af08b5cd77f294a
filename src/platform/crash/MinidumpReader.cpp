/*
 * Parses a minidump held in memory into a Minidump value and renders it as readable text.
 * ReadMinidump copies the bytes into a shared string owned by the result, and every stack, memory
 * and stream slice is a string_view into that copy, so these slices stay valid only while
 * dump.file lives. Reader does every bounds check against that copy before any memcpy.
 * DescribeMinidump and ModuleAt work only on the parsed value and never touch the raw bytes again.
 */
#include "platform/crash/MinidumpReader.h"

#include <csignal>
#include <algorithm>
#include <cstring>

#include "platform/TextConv.h"

namespace crash {
namespace {

class Reader {
 public:
  explicit Reader(const std::string& bytes) : m_bytes(bytes) {}

  template <typename T>
  bool At(uint64_t rva, T& value) const {
    // The checks are written as a subtraction after rva > size, so a huge rva cannot wrap around
    // and pass.
    if (rva > m_bytes.size() || m_bytes.size() - rva < sizeof(T)) return false;
    std::memcpy(&value, m_bytes.data() + rva, sizeof(T));
    return true;
  }
  bool Slice(const md::LocationDescriptor& at, std::string_view& out) const {
    if (at.Rva > m_bytes.size() || m_bytes.size() - at.Rva < at.DataSize) return false;
    out = std::string_view(m_bytes).substr(at.Rva, at.DataSize);
    return true;
  }
  // A list stream: a 32-bit count, then the entries; each goes to take, which may refuse it.
  template <typename T, typename Take>
  bool List(uint32_t rva, Take take) const {
    uint32_t count = 0;
    // A count larger than the file could hold even at one entry per sizeof(T) bytes is refused
    // before the loop runs.
    if (!At(rva, count) || count > m_bytes.size() / sizeof(T)) return false;
    for (uint32_t i = 0; i < count; ++i) {
      T entry{};
      // Entries follow the 4-byte count directly, at rva + 4 + i * sizeof(T). The first entry that
      // fails to read, or that take refuses, fails the whole list.
      if (!At(rva + 4 + uint64_t{i} * sizeof(T), entry) || !take(entry)) return false;
    }
    return true;
  }
  // A MINIDUMP_STRING as UTF-8.
  bool String(uint32_t rva, std::string& out) const {
    uint32_t length = 0;
    // The length counts bytes of UTF-16, so it must be even and no more than kMaxDumpString. At
    // has already shown that 4 bytes lie at rva, so the subtraction cannot go below zero.
    if (!At(rva, length) || length % 2 || length > kMaxDumpString || m_bytes.size() - rva - 4 < length) return false;
    std::wstring wide;
    const char* p = m_bytes.data() + rva + 4;
    for (uint32_t i = 0; i < length / 2; ++i) {
      uint16_t unit = 0;
      std::memcpy(&unit, p + 2 * i, 2);
      uint32_t cp = unit;
      // A surrogate pair becomes one code point: 0xd83d followed by 0xde00 gives 0x10000 + (0x3d
      // << 10) + 0x200 = 0x1f600. A high surrogate with no matching low one is kept as its own
      // unit.
      if (unit >= 0xd800 && unit < 0xdc00 && i + 1 < length / 2) {
        uint16_t low = 0;
        std::memcpy(&low, p + 2 * (i + 1), 2);
        if (low >= 0xdc00 && low < 0xe000) {
          cp = 0x10000 + ((unit - 0xd800u) << 10) + (low - 0xdc00u);
          ++i;
        }
      }
      wide.push_back(static_cast<wchar_t>(cp));
    }
    out = plat::WideToUtf8(wide);
    return true;
  }

 private:
  const std::string& m_bytes;
};

std::string Hex(uint64_t value, int digits) {
  char buf[32];
  // Pads to the given number of digits: Hex(0x1f, 4) gives "0x001f", and digits 1 gives no
  // padding.
  std::snprintf(buf, sizeof(buf), "0x%0*llx", digits, static_cast<unsigned long long>(value));
  return buf;
}

// The writer stores the signal number as the exception code, so the code is named as a signal.
std::string SignalName(uint32_t code) {
  switch (code) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGILL: return "SIGILL";
    case SIGFPE: return "SIGFPE";
    case SIGABRT: return "SIGABRT";
    default: return "signal " + std::to_string(code);
  }
}

std::string StreamName(uint32_t type) {
  switch (type) {
    case md::kThreadListStream: return "ThreadListStream";
    case md::kModuleListStream: return "ModuleListStream";
    case md::kMemoryListStream: return "MemoryListStream";
    case md::kExceptionStream: return "ExceptionStream";
    case md::kSystemInfoStream: return "SystemInfoStream";
    case md::kCommentStreamA: return "CommentStreamA";
    case md::kLinuxMapsStream: return "LinuxMapsStream";
    default: return "stream " + Hex(type, 8);
  }
}

}  // namespace

std::optional<Minidump> ReadMinidump(const std::string& bytes, std::string& error) {
  auto file = std::make_shared<const std::string>(bytes);
  Reader r(*file);
  md::Header header{};
  if (!r.At(0, header) || header.Signature != md::kSignature) {
    error = "not a minidump (no MDMP header)";
    return std::nullopt;
  }
  // Only the low 16 bits are compared with kVersion; the high half is not checked.
  if ((header.Version & 0xffff) != md::kVersion) {
    error = "unknown minidump version " + Hex(header.Version, 8);
    return std::nullopt;
  }
  // Our writer makes a handful of streams; a directory of thousands is no dump of ours.
  constexpr uint32_t kMaxStreams = 4096;
  if (header.NumberOfStreams > kMaxStreams) {
    error = "too many streams (" + std::to_string(header.NumberOfStreams) + ")";
    return std::nullopt;
  }
  Minidump dump;
  dump.file = file;
  for (uint32_t i = 0; i < header.NumberOfStreams; ++i) {
    md::Directory d{};
    // Directory entries are 12 bytes apart from StreamDirectoryRva; the 64-bit sum keeps a large
    // index from wrapping.
    if (!r.At(header.StreamDirectoryRva + uint64_t{i} * sizeof(d), d)) {
      error = "stream directory runs past the end of the file";
      return std::nullopt;
    }
    // The type is recorded before its body is checked, and every body, even one of an unknown
    // type, must lie inside the file.
    dump.streamTypes.push_back(d.StreamType);
    std::string_view body;
    if (!r.Slice(d.Location, body)) {
      error = StreamName(d.StreamType) + " runs past the end of the file";
      return std::nullopt;
    }
    const uint32_t at = d.Location.Rva;
    bool ok = true;
    switch (d.StreamType) {
      case md::kSystemInfoStream: {
        md::SystemInfo s{};
        // A CSDVersionRva of 0 means there is no OS text; otherwise the string must parse or the
        // stream is rejected.
        ok = r.At(at, s) && (s.CSDVersionRva == 0 || r.String(s.CSDVersionRva, dump.osText));
        if (ok) dump.system = s;
        break;
      }
      case md::kExceptionStream: {
        md::ExceptionStream e{};
        md::ContextAmd64 c{};
        // The context must be exactly one ContextAmd64; any other size rejects the stream.
        ok = r.At(at, e) && e.ThreadContext.DataSize == sizeof(c) && r.At(e.ThreadContext.Rva, c);
        if (ok) {
          dump.exception = e;
          dump.exceptionContext = c;
        }
        break;
      }
      case md::kModuleListStream:
        ok = r.List<md::Module>(at, [&](const md::Module& mod) {
          DumpModule out{mod.BaseOfImage, mod.SizeOfImage, {}};
          dump.modules.push_back(out);
          // Every module name must parse; one bad name rejects the whole dump.
          return r.String(mod.ModuleNameRva, dump.modules.back().name);
        });
        break;
      case md::kThreadListStream:
        ok = r.List<md::Thread>(at, [&](const md::Thread& th) {
          DumpThread out;
          out.id = th.ThreadId;
          out.stack.start = th.Stack.StartOfMemoryRange;
          md::ContextAmd64 c{};
          // A thread's context is optional and kept only when its size matches, but its stack
          // slice must lie within the file.
          if (th.ThreadContext.DataSize == sizeof(c) && r.At(th.ThreadContext.Rva, c)) out.context = c;
          dump.threads.push_back(out);
          return r.Slice(th.Stack.Memory, dump.threads.back().stack.bytes);
        });
        break;
      case md::kMemoryListStream:
        ok = r.List<md::MemoryDescriptor>(at, [&](const md::MemoryDescriptor& mem) {
          dump.memory.push_back(DumpMemory{mem.StartOfMemoryRange, {}});
          return r.Slice(mem.Memory, dump.memory.back().bytes);
        });
        break;
      case md::kCommentStreamA:
        // Text stops at the first NUL; without one, find gives npos and min keeps the whole body.
        dump.comment = std::string(body.substr(0, std::min(body.find('\0'), body.size())));
        break;
      case md::kLinuxMapsStream:
        dump.maps = std::string(body);
        break;
      default:
        break;
    }
    // A second stream of a kind already seen replaces system and exception, while list streams
    // append to what earlier ones added.
    if (!ok) {
      error = StreamName(d.StreamType) + " does not hold together";
      return std::nullopt;
    }
  }
  return dump;
}

const DumpModule* ModuleAt(const Minidump& dump, uint64_t address) {
  for (const DumpModule& m : dump.modules) {
    // The half-open range [base, base + size), written as a difference so that base + size cannot
    // overflow. The first module that holds the address wins.
    if (address >= m.base && address - m.base < m.size) return &m;
  }
  return nullptr;
}

std::string DescribeMinidump(const Minidump& dump) {
  std::string out = "Streams:";
  for (uint32_t type : dump.streamTypes) out += " " + StreamName(type);
  out += "\n";
  if (dump.system) {
    out += "System: architecture " + std::to_string(dump.system->ProcessorArchitecture) + ", " +
           std::to_string(dump.system->NumberOfProcessors) + " processors, platform " +
           Hex(dump.system->PlatformId, 4) + ", version " + std::to_string(dump.system->MajorVersion) + "." +
           std::to_string(dump.system->MinorVersion) + "." + std::to_string(dump.system->BuildNumber) + " (" +
           dump.osText + ")\n";
  }
  if (!dump.comment.empty()) out += "Comment: " + dump.comment + "\n";
  if (dump.exception) {
    const md::Exception& e = dump.exception->ExceptionRecord;
    out += "Exception: code " + std::to_string(e.ExceptionCode) + " (" + SignalName(e.ExceptionCode) +
           "), address " + Hex(e.ExceptionAddress, 16) + ", thread " + std::to_string(dump.exception->ThreadId);
    if (e.NumberParameters >= 2) {
      // si_code is printed signed, so negative codes show as negative numbers.
      out += ", si_code " + std::to_string(static_cast<int32_t>(e.ExceptionInformation[0])) + ", fault address " +
             Hex(e.ExceptionInformation[1], 16);
    }
    out += "\n";
    const DumpModule* m = ModuleAt(dump, e.ExceptionAddress);
    out += "Exception module: " + (m ? m->name + " + " + Hex(e.ExceptionAddress - m->base, 1) : "(none)") + "\n";
  }
  if (dump.exceptionContext) {
    const md::ContextAmd64& c = *dump.exceptionContext;
    const std::pair<const char*, uint64_t> regs[] = {
        {"rax", uint64_t{c.Rax}}, {"rbx", uint64_t{c.Rbx}}, {"rcx", uint64_t{c.Rcx}}, {"rdx", uint64_t{c.Rdx}}, {"rsi", uint64_t{c.Rsi}}, {"rdi", uint64_t{c.Rdi}},
        {"rbp", uint64_t{c.Rbp}}, {"rsp", uint64_t{c.Rsp}}, {"r8", uint64_t{c.R8}},   {"r9", uint64_t{c.R9}},   {"r10", uint64_t{c.R10}}, {"r11", uint64_t{c.R11}},
        {"r12", uint64_t{c.R12}}, {"r13", uint64_t{c.R13}}, {"r14", uint64_t{c.R14}}, {"r15", uint64_t{c.R15}}, {"rip", uint64_t{c.Rip}}, {"eflags", uint64_t{c.EFlags}}};
    out += "Registers:\n";
    int column = 0;
    for (const auto& [name, value] : regs) {
      char cell[40];
      std::snprintf(cell, sizeof(cell), "  %-6s %s", name, Hex(value, 16).c_str());
      out += cell;
      // Three registers per line: 18 registers fill 6 lines, so the final newline check below adds
      // nothing for this table.
      if (++column % 3 == 0) out += "\n";
    }
    if (column % 3) out += "\n";
  }
  for (const DumpThread& t : dump.threads) {
    out += "Thread " + std::to_string(t.id) + ": stack " + Hex(t.stack.start, 16) + ", " +
           std::to_string(t.stack.bytes.size()) + " bytes\n";
    // At most the first 32 words are shown; a 100-byte stack shows 12 words, and the 4 bytes left
    // over are not printed.
    const size_t words = std::min<size_t>(t.stack.bytes.size() / 8, 32);
    for (size_t w = 0; w < words; ++w) {
      uint64_t value = 0;
      std::memcpy(&value, t.stack.bytes.data() + w * 8, 8);
      const DumpModule* m = ModuleAt(dump, value);
      out += "  " + Hex(t.stack.start + w * 8, 16) + ": " + Hex(value, 16);
      // Words that point into a module are shown as module plus offset, which marks likely return
      // addresses.
      if (m) out += "  " + m->name + " + " + Hex(value - m->base, 1);
      out += "\n";
    }
  }
  out += "Memory ranges: " + std::to_string(dump.memory.size()) + "\n";
  for (const DumpMemory& m : dump.memory) {
    out += "  " + Hex(m.start, 16) + " " + std::to_string(m.bytes.size()) + " bytes\n";
  }
  out += "Modules: " + std::to_string(dump.modules.size()) + "\n";
  for (const DumpModule& m : dump.modules) {
    out += "  " + Hex(m.base, 16) + " " + Hex(m.size, 8) + " " + m.name + "\n";
  }
  return out;
}

}  // namespace crash
