/*
 * Writes a minidump in one forward pass through Out, which tracks the file position so each
 * structure can record where later ones will land, then seeks back once to fill the stream
 * directory reserved after the header. WriteMinidump picks up to three memory ranges (the stack,
 * code around the pc, data around the fault address), clamps each to the readable mapping holding
 * it, and copies them with the raw write system call so unreadable pages become zeros. Strings go
 * from UTF-8 to UTF-16 twice, once to count and once to write, and the two passes must agree for
 * the precomputed name offsets to hold.
 */
#include "platform/crash/MinidumpWriter.h"

#include <errno.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/crash/MinidumpFormat.h"
#include "platform/crash/SafeText.h"

namespace crash {
namespace {

// Must equal the number of directory entries filled in WriteMinidump, dir[0] through dir[6]; the
// header's stream count and the reserved directory space both use it.
constexpr uint32_t kStreams = 7;
constexpr uint64_t kStackBelowSp = 128;         // the red zone below the stack pointer
constexpr uint64_t kStackLimit = 64 * 1024;     // the stack words kept above it
constexpr uint64_t kAroundAddress = 256;        // bytes kept on each side of the faulting address

// Sequential output with the position known, so each structure can point at the next.
class Out {
 public:
  explicit Out(int fd) : m_fd(fd) {}
  uint32_t Pos() const { return m_pos; }
  bool Ok() const { return m_ok; }

  void Bytes(const void* data, size_t size) {
    const auto* p = static_cast<const unsigned char*>(data);
    size_t done = 0;
    while (m_ok && done < size) {
      const ssize_t n = write(m_fd, p + done, size - done);
      // An interrupted write is retried; a write of zero bytes counts as a failure, so the loop
      // cannot spin on it.
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        m_ok = false;
        break;
      }
      done += static_cast<size_t>(n);
    }
    // The position advances by the full size even when a write failed, so later offsets stay
    // consistent; the failure is reported only through Ok.
    m_pos += static_cast<uint32_t>(size);
  }
  template <typename T>
  void Put(const T& value) {
    Bytes(&value, sizeof(value));
  }
  void Zeros(size_t size) {
    static const unsigned char zeros[256] = {};
    while (size) {
      const size_t n = size < sizeof(zeros) ? size : sizeof(zeros);
      Bytes(zeros, n);
      size -= n;
    }
  }
  // Process memory goes to the file through the kernel, which refuses unreadable pages with
  // EFAULT instead of faulting here; those bytes are written as zeros. The system call is
  // made directly: a sanitizer's write() would check the bytes against its own bookkeeping
  // (stack red zones) and stop the process.
  void Memory(uint64_t address, size_t size) {
    size_t done = 0;
    while (m_ok && done < size) {
      const auto n = static_cast<ssize_t>(
          syscall(SYS_write, m_fd, reinterpret_cast<const void*>(address + done), size - done));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EFAULT) {
        // On EFAULT the rest of the current page is skipped: at address + done = 0x7f000ff0 the
        // chunk is 16 bytes, so copying resumes at the next page boundary and each later page is
        // still tried.
        const size_t page = 4096 - ((address + done) & 4095);
        const size_t chunk = page < size - done ? page : size - done;
        // Zeros advances the position itself; restoring it leaves the single addition of size
        // after the loop as the only count of these bytes.
        const uint32_t before = m_pos;
        Zeros(chunk);
        m_pos = before;
        done += chunk;
        continue;
      }
      if (n <= 0) {
        m_ok = false;
        break;
      }
      done += static_cast<size_t>(n);
    }
    // Counts the whole range once, matching the descriptor size the caller recorded before the
    // call.
    m_pos += static_cast<uint32_t>(size);
  }
  void Seek(uint32_t pos) {
    // An absolute seek, so positions from Pos are file offsets only when writing began at offset
    // 0.
    if (lseek(m_fd, pos, SEEK_SET) != static_cast<off_t>(pos)) m_ok = false;
    m_pos = pos;
  }

 private:
  int m_fd;
  uint32_t m_pos = 0;
  bool m_ok = true;
};

// UTF-8 to UTF-16, counted first and then written; bytes that do not decode become U+FFFD.
template <typename Emit>
void Utf16Units(const char* text, size_t len, Emit emit) {
  size_t i = 0;
  while (i < len) {
    const auto b = static_cast<unsigned char>(text[i]);
    // Starts as U+FFFD, so a lead byte that matches no pattern (0x80 to 0xBF, or 0xF8 and above)
    // emits the replacement and advances one byte.
    uint32_t cp = 0xfffd;
    size_t n = 1;
    if (b < 0x80) {
      cp = b;
    } else if ((b & 0xe0) == 0xc0) {
      n = 2;
    } else if ((b & 0xf0) == 0xe0) {
      n = 3;
    } else if ((b & 0xf8) == 0xf0) {
      n = 4;
    }
    if (n > 1) {
      // A sequence cut off by the end of the text becomes one U+FFFD for its lead byte.
      if (i + n > len) {
        n = 1;
      } else {
        // Keeps the lead byte's payload bits, masking with 0x1f, 0x0f or 0x07 for n = 2, 3, 4. For
        // C3 A9 this gives 3, then (3 << 6) | 0x29 = 0xE9.
        cp = b & (0x7f >> n);
        for (size_t k = 1; k < n; ++k) {
          const auto c = static_cast<unsigned char>(text[i + k]);
          if ((c & 0xc0) != 0x80) {
            cp = 0xfffd;
            // Only the lead byte is consumed, so the offending byte is decoded again on its own.
            n = 1;
            break;
          }
          cp = (cp << 6) | (c & 0x3f);
        }
      }
    }
    i += n;
    // Above U+FFFF a surrogate pair: U+1F600 minus 0x10000 is 0xF600, giving 0xD800 + 0x3D =
    // 0xD83D and 0xDC00 + 0x200 = 0xDE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      emit(static_cast<uint16_t>(0xd800 + (cp >> 10)));
      emit(static_cast<uint16_t>(0xdc00 + (cp & 0x3ff)));
    } else {
      emit(static_cast<uint16_t>(cp));
    }
  }
}

// A MINIDUMP_STRING's size: the byte length, the units and a terminating 0.
uint32_t UnitCount(const char* text, size_t len) {
  uint32_t units = 0;
  Utf16Units(text, len, [&](uint16_t) { ++units; });
  return units;
}

// The bytes PutString writes: "ab" gives 4 + 2 * 2 + 2 = 10. WriteMinidump adds this to the name
// offsets before any name is written, so the two must match.
uint32_t StringSize(const char* text, size_t len) { return 4 + UnitCount(text, len) * 2 + 2; }

void PutString(Out& out, const char* text, size_t len) {
  // The length field counts the bytes of the units without the terminator.
  out.Put(static_cast<uint32_t>(UnitCount(text, len) * 2));
  uint16_t chunk[128];
  size_t n = 0;
  Utf16Units(text, len, [&](uint16_t unit) {
    chunk[n++] = unit;
    // Flushing at 128 leaves n below 128 afterwards, so the terminator below always has room.
    if (n == 128) {
      out.Bytes(chunk, sizeof(chunk));
      n = 0;
    }
  });
  chunk[n++] = 0;
  out.Bytes(chunk, n * 2);
}

size_t Length(const char* text) {
  size_t n = 0;
  while (text && text[n]) ++n;
  return n;
}

struct Range {
  uint64_t start = 0;
  uint64_t size = 0;
};

// The readable part of [address - below, address + above) inside the mapping that holds it.
Range ReadableAround(const DumpInput& in, uint64_t address, uint64_t below, uint64_t above) {
  const int m = FindMapping(in.maps, in.mapCount, address);
  if (m < 0 || !in.maps[m].readable) return {};
  const MapsEntry& e = in.maps[m];
  // Comparing distances instead of computing address - below avoids wrapping near zero. With a
  // mapping [0x1000, 0x3000), address 0x1080 and 256 on each side: 0x80 is not above 0x100, so the
  // range starts at 0x1000; 0x1f80 is above 0x100, so it ends at 0x1180.
  const uint64_t start = address - e.start > below ? address - below : e.start;
  const uint64_t end = e.end - address > above ? address + above : e.end;
  return {start, end - start};
}

// The crashing thread's stack from just below its stack pointer upward. After an overflow the
// pointer sits in the guard page; the stack then starts at the first readable page above it.
Range StackOf(const DumpInput& in, uint64_t sp) {
  // Probes up to 16 pages, starting with the page that holds sp.
  for (int page = 0; page < 16; ++page) {
    const uint64_t probe = (sp & ~uint64_t{4095}) + static_cast<uint64_t>(page) * 4096;
    const int m = FindMapping(in.maps, in.mapCount, probe);
    if (m < 0 || !in.maps[m].readable) continue;
    // On the first page the range starts 128 bytes below sp; on a later page it starts at that
    // page with nothing below. For sp 0x7ffd1234 in an unreadable page with 0x7ffd2000 readable,
    // the range starts at 0x7ffd2000.
    return ReadableAround(in, page == 0 ? sp : probe, page == 0 ? kStackBelowSp : 0, kStackLimit);
  }
  return {};
}

void FillContext(const ucontext_t* uc, md::ContextAmd64& c) {
  // Zeroing first leaves every field not copied below at 0, and on a machine other than x86-64 all
  // of them.
  __builtin_memset(&c, 0, sizeof(c));
#if defined(__x86_64__)
  c.ContextFlags = md::kContextAmd64Full;
  // A null context still gives the full-context flags, with all registers 0.
  if (!uc) return;
  const greg_t* g = uc->uc_mcontext.gregs;
  c.Rax = static_cast<uint64_t>(g[REG_RAX]);
  c.Rcx = static_cast<uint64_t>(g[REG_RCX]);
  c.Rdx = static_cast<uint64_t>(g[REG_RDX]);
  c.Rbx = static_cast<uint64_t>(g[REG_RBX]);
  c.Rsp = static_cast<uint64_t>(g[REG_RSP]);
  c.Rbp = static_cast<uint64_t>(g[REG_RBP]);
  c.Rsi = static_cast<uint64_t>(g[REG_RSI]);
  c.Rdi = static_cast<uint64_t>(g[REG_RDI]);
  c.R8 = static_cast<uint64_t>(g[REG_R8]);
  c.R9 = static_cast<uint64_t>(g[REG_R9]);
  c.R10 = static_cast<uint64_t>(g[REG_R10]);
  c.R11 = static_cast<uint64_t>(g[REG_R11]);
  c.R12 = static_cast<uint64_t>(g[REG_R12]);
  c.R13 = static_cast<uint64_t>(g[REG_R13]);
  c.R14 = static_cast<uint64_t>(g[REG_R14]);
  c.R15 = static_cast<uint64_t>(g[REG_R15]);
  c.Rip = static_cast<uint64_t>(g[REG_RIP]);
  c.EFlags = static_cast<uint32_t>(g[REG_EFL]);
  const auto csgsfs = static_cast<uint64_t>(g[REG_CSGSFS]);
  // CSGSFS packs CS in bits 0 to 15, GS in 16 to 31 and FS in 32 to 47.
  c.SegCs = static_cast<uint16_t>(csgsfs);
  c.SegGs = static_cast<uint16_t>(csgsfs >> 16);
  c.SegFs = static_cast<uint16_t>(csgsfs >> 32);
  if (uc->uc_mcontext.fpregs) {
    static_assert(sizeof(*uc->uc_mcontext.fpregs) == sizeof(c.FltSave));
    // The floating-point save area is copied whole; the static_assert ties its size to the
    // kernel's structure.
    __builtin_memcpy(c.FltSave, uc->uc_mcontext.fpregs, sizeof(c.FltSave));
    c.MxCsr = uc->uc_mcontext.fpregs->mxcsr;
  }
#else
  (void)uc;
#endif
}

// "6.1.0-18-amd64" gives 6, 1, 0.
void ParseRelease(const char* text, uint32_t (&parts)[3]) {
  int part = 0;
  parts[0] = parts[1] = parts[2] = 0;
  // Stops after three parts or at the first character that is neither a digit nor a dot: "5.10"
  // gives 5, 10, 0.
  for (const char* p = text; *p && part < 3; ++p) {
    if (*p >= '0' && *p <= '9') {
      parts[part] = parts[part] * 10 + static_cast<uint32_t>(*p - '0');
    } else if (*p == '.') {
      ++part;
    } else {
      break;
    }
  }
}

#if defined(__x86_64__)
constexpr int kPcRegister = REG_RIP;
constexpr int kSpRegister = REG_RSP;
#else
constexpr int kPcRegister = 0;
constexpr int kSpRegister = 0;
#endif

// One general register of a context; 0 on a machine whose layout is not known here.
uint64_t Register(const ucontext_t* context, int index) {
#if defined(__x86_64__)
  // index is a gregs slot, kPcRegister or kSpRegister.
  return context ? static_cast<uint64_t>(context->uc_mcontext.gregs[index]) : 0;
#else
  (void)context;
  (void)index;
  return 0;
#endif
}

}  // namespace

uint64_t ContextPc(const ucontext_t* context) { return Register(context, kPcRegister); }
uint64_t ContextSp(const ucontext_t* context) { return Register(context, kSpRegister); }

bool WriteMinidump(int fd, const DumpInput& in) {
  Out out(fd);
  const uint64_t pc = ContextPc(in.context);
  const Range stack = StackOf(in, ContextSp(in.context));
  const Range code = ReadableAround(in, pc, kAroundAddress, kAroundAddress);
  Range data = ReadableAround(in, in.faultAddress, kAroundAddress, kAroundAddress);
  // The data range is dropped when it overlaps the code range, so no bytes are written twice: with
  // code [0x1000, 0x1200) and data starting at 0x1100, both tests hold.
  if (data.size && code.size && data.start < code.start + code.size && code.start < data.start + data.size) data = {};

  md::Header header{};
  header.Signature = md::kSignature;
  header.Version = md::kVersion;
  header.NumberOfStreams = kStreams;
  // The directory follows the header; its space is written as zeros now and overwritten after the
  // final Seek.
  header.StreamDirectoryRva = sizeof(md::Header);
  header.TimeDateStamp = in.timeStamp;
  out.Put(header);
  out.Zeros(kStreams * sizeof(md::Directory));  // filled in at the end
  md::Directory dir[kStreams] = {};

  // The faulting thread's registers, then the memory the streams point at.
  md::ContextAmd64 context;
  FillContext(in.context, context);
  // The context's offset is taken before it is written; the thread and exception streams both
  // point here.
  const md::LocationDescriptor contextAt{sizeof(context), out.Pos()};
  out.Put(context);

  Range ranges[3] = {stack, code, data};
  md::MemoryDescriptor memory[3] = {};
  uint32_t memoryCount = 0;
  // Ranges keep their order, so when the stack is not empty it is memory[0]; the thread's stack
  // descriptor depends on that.
  for (const Range& r : ranges) {
    if (!r.size) continue;
    // The descriptor takes the position before the bytes are copied; an empty range gets neither a
    // descriptor nor bytes.
    memory[memoryCount] = md::MemoryDescriptor{r.start, {static_cast<uint32_t>(r.size), out.Pos()}};
    out.Memory(r.start, static_cast<size_t>(r.size));
    ++memoryCount;
  }

  // Thread list: the crashing thread.
  dir[0] = {md::kThreadListStream, {4 + sizeof(md::Thread), out.Pos()}};
  md::Thread thread{};
  thread.ThreadId = static_cast<uint32_t>(in.threadId);
  thread.Stack = stack.size ? memory[0] : md::MemoryDescriptor{};
  thread.ThreadContext = contextAt;
  out.Put(uint32_t{1});
  out.Put(thread);

  // Module list, the names after the entries.
  const auto moduleCount = static_cast<uint32_t>(in.moduleCount);
  const uint32_t moduleListAt = out.Pos();
  // The names go after all module entries, so the first name's offset is known before any entry is
  // written: with 2 modules it is the list start + 4 + 2 * sizeof(md::Module).
  uint32_t nameAt = moduleListAt + 4 + moduleCount * static_cast<uint32_t>(sizeof(md::Module));
  out.Put(moduleCount);
  for (size_t i = 0; i < in.moduleCount; ++i) {
    const ModuleSpan& m = in.modules[i];
    md::Module module{};
    module.BaseOfImage = m.base;
    module.SizeOfImage = static_cast<uint32_t>(m.end - m.base);
    module.ModuleNameRva = nameAt;
    nameAt += StringSize(in.mapsText + m.pathOff, m.pathLen);
    out.Put(module);
  }
  for (size_t i = 0; i < in.moduleCount; ++i) {
    PutString(out, in.mapsText + in.modules[i].pathOff, in.modules[i].pathLen);
  }
  // The module stream's size covers the count, the entries and their names.
  dir[1] = {md::kModuleListStream, {out.Pos() - moduleListAt, moduleListAt}};

  // Written after the memory bytes, since each descriptor needs the offset its bytes landed at.
  dir[2] = {md::kMemoryListStream, {4 + memoryCount * static_cast<uint32_t>(sizeof(md::MemoryDescriptor)), out.Pos()}};
  out.Put(memoryCount);
  out.Bytes(memory, memoryCount * sizeof(md::MemoryDescriptor));

  md::ExceptionStream exception{};
  exception.ThreadId = thread.ThreadId;
  exception.ExceptionRecord.ExceptionCode = static_cast<uint32_t>(in.signal);
  exception.ExceptionRecord.ExceptionAddress = pc;
  exception.ExceptionRecord.NumberParameters = 2;
  // The signal code goes through uint32_t so a negative code is zero-extended: -1 becomes
  // 0xFFFFFFFF, not a 64-bit value with all bits set.
  exception.ExceptionRecord.ExceptionInformation[0] = static_cast<uint64_t>(static_cast<uint32_t>(in.signalCode));
  exception.ExceptionRecord.ExceptionInformation[1] = in.faultAddress;
  exception.ThreadContext = contextAt;
  dir[3] = {md::kExceptionStream, {sizeof(exception), out.Pos()}};
  out.Put(exception);

  md::SystemInfo system{};
  system.ProcessorArchitecture = md::kArchAmd64;
  // The field is one byte; counts above 255 are stored as 255.
  system.NumberOfProcessors = static_cast<uint8_t>(in.cpuCount > 255 ? 255 : in.cpuCount);
  uint32_t release[3];
  ParseRelease(in.osRelease, release);
  system.MajorVersion = release[0];
  system.MinorVersion = release[1];
  system.BuildNumber = release[2];
  system.PlatformId = md::kPlatformLinux;
  dir[4] = {md::kSystemInfoStream, {sizeof(system), out.Pos()}};
  // The OS text is written directly after the structure, at this offset.
  system.CSDVersionRva = out.Pos() + sizeof(system);
  out.Put(system);
  PutString(out, in.osText, Length(in.osText));

  char commentBuf[256];
  SafeText comment(commentBuf, sizeof(commentBuf));
  // SafeText keeps at most 255 characters in the 256-byte buffer and always ends them with a NUL.
  comment.Add("signal ").Dec(static_cast<uint64_t>(in.signal)).Add(" on thread ").Dec(thread.ThreadId);
  comment.Add("; the other threads were left running and are not in this dump");
  // The stream size includes the terminating NUL.
  dir[5] = {md::kCommentStreamA, {static_cast<uint32_t>(comment.Size() + 1), out.Pos()}};
  out.Bytes(comment.Str(), comment.Size() + 1);

  dir[6] = {md::kLinuxMapsStream, {static_cast<uint32_t>(in.mapsLen), out.Pos()}};
  out.Bytes(in.mapsText, in.mapsLen);

  // Back to the reserved directory; a write failure anywhere above still leaves Ok false.
  out.Seek(sizeof(md::Header));
  out.Bytes(dir, sizeof(dir));
  return out.Ok();
}

}  // namespace crash
