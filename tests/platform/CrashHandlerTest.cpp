// The crash handler's parts: the section range rule, the maps reader, locating addresses of
// this very process, a dump written and read back, damaged dumps, and whole crashes in a
// forked child (several threads at once, a hook that crashes itself).
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "platform/Folders.h"
#include "platform/crash/CrashHandler.h"
#include "platform/crash/CrashLocate.h"
#include "platform/crash/MinidumpReader.h"
#include "platform/crash/MinidumpWriter.h"

// Declared extern "C" and noinline so it has its own address in the executable's .text, which the
// locate and dump tests look up.
extern "C" __attribute__((noinline)) int CrashHandlerTestFunction(int x) { return x * 3 + 1; }
// Initialised to a nonzero value, so the variable is placed in .data and not .bss.
int g_crashHandlerTestData = 7;

namespace {

// Reads the whole file as bytes; a file that cannot be opened yields an empty string.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A section holds rva from start to start + max(memSize, fileSize), both ends included: with start
// 0x1000 and memSize 0x100, 0x1100 holds and 0x1101 does not; with fileSize 0x200 the larger size
// wins, so 0x1200 holds; a zero-size section holds only its start.
TEST(CrashLocateTest, SectionHoldsFromItsStartToTheLargerSizeBothEndsIncluded) {
  const struct {
    uint64_t start, memSize, fileSize, rva;
    bool holds;
  } cases[] = {
      {0x1000, 0x100, 0x80, 0x0fff, false}, {0x1000, 0x100, 0x80, 0x1000, true},
      {0x1000, 0x100, 0x80, 0x1100, true},  {0x1000, 0x100, 0x80, 0x1101, false},
      {0x1000, 0x80, 0x200, 0x1200, true},  {0x1000, 0, 0, 0x1000, true},
      {0x1000, 0, 0, 0x1001, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(crash::SectionHolds(c.start, c.memSize, c.fileSize, c.rva), c.holds) << std::hex << c.rva;
  }
}

TEST(CrashLocateTest, MapsGiveFilesFromTheirFirstToTheirLastMapping) {
  // Three mappings of one file followed by an anonymous region, a library, a line that is not a
  // mapping, the stack, and a final vdso line with no trailing newline.
  const std::string maps =
      "55d0c0000000-55d0c0010000 r--p 00000000 08:01 123   /opt/app/setup\n"
      "55d0c0010000-55d0c0050000 r-xp 00010000 08:01 123   /opt/app/setup\n"
      "55d0c0050000-55d0c0060000 rw-p 00050000 08:01 123   /opt/app/setup\n"
      "55d0c0060000-55d0c0070000 rw-p 00000000 00:00 0 \n"
      "7f0000100000-7f0000180000 r-xp 00000000 08:01 77    /usr/lib/libc.so.6\n"
      "not a mapping\n"
      "7ffc00000000-7ffc00021000 rw-p 00000000 00:00 0     [stack]\n"
      "7ffc00100000-7ffc00101000 --xp 00000000 00:00 0     [vdso]";
  crash::MapsEntry entries[16];
  const size_t count = crash::ParseMaps(maps.data(), maps.size(), entries, 16);
  // Seven of the eight lines parse: the junk line is dropped and the last line counts without a
  // newline.
  ASSERT_EQ(count, 7u);
  EXPECT_TRUE(entries[1].readable && entries[1].executable);
  // The vdso line is "--xp", so it is executable but not readable.
  EXPECT_FALSE(entries[6].readable);
  crash::ModuleSpan modules[4];
  const size_t moduleCount = crash::CollectModules(maps.data(), entries, count, modules, 4);
  // Only the two file-backed paths become modules here; the anonymous region, [stack] and [vdso]
  // do not.
  ASSERT_EQ(moduleCount, 2u);
  EXPECT_EQ(std::string(maps.data() + modules[0].pathOff, modules[0].pathLen), "/opt/app/setup");
  EXPECT_EQ(modules[0].base, 0x55d0c0000000u);
  // The span runs from the first mapping of the path to the end of its last one; the anonymous
  // region right after it is left out, so 0x55d0c005ffff is inside and 0x55d0c0060010 is not.
  EXPECT_EQ(modules[0].end, 0x55d0c0060000u);
  EXPECT_EQ(std::string(maps.data() + modules[1].pathOff, modules[1].pathLen), "/usr/lib/libc.so.6");

  const struct {
    uint64_t address;
    int module;
  } cases[] = {{0x55d0c0010abc, 0}, {0x55d0c005ffff, 0}, {0x55d0c0060010, -1}, {0x7f0000100000, 1},
               {0x7ffc00000100, -1}, {0x7ffc00100000, -1}, {0x1000, -1}};
  for (const auto& c : cases) {
    EXPECT_EQ(crash::FindModule(maps.data(), entries, count, modules, moduleCount, c.address), c.module)
        << std::hex << c.address;
  }
}

TEST(CrashLocateTest, AddressesOfThisProcessLieInTheirSections) {
  const std::string self = plat::OwnExePath();
  const struct {
    const void* address;
    const char* section;
  } cases[] = {{reinterpret_cast<const void*>(&CrashHandlerTestFunction), ".text"},
               {&g_crashHandlerTestData, ".data"}};
  for (const auto& c : cases) {
    crash::CrashInfo info;
    // LocateNow resolves a live address of this process to its module, section name and offset.
    ASSERT_TRUE(crash::LocateNow(reinterpret_cast<uint64_t>(c.address), info)) << c.section;
    EXPECT_STREQ(info.module, self.c_str());
    EXPECT_STREQ(info.section, c.section);
  }
  // The offset within .text is the function's distance from the section's start.
  crash::CrashInfo fn;
  ASSERT_TRUE(crash::LocateNow(reinterpret_cast<uint64_t>(&CrashHandlerTestFunction) + 5, fn));
  crash::CrashInfo start;
  ASSERT_TRUE(crash::LocateNow(reinterpret_cast<uint64_t>(&CrashHandlerTestFunction), start));
  // Both addresses lie in the same section, so their offsets differ by exactly the 5 added to the
  // address.
  EXPECT_EQ(fn.offset, start.offset + 5);

  // An anonymous page belongs to no file, so locating it fails and leaves module and section as
  // empty strings.
  void* page = mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(page, MAP_FAILED);
  crash::CrashInfo none;
  EXPECT_FALSE(crash::LocateNow(reinterpret_cast<uint64_t>(page), none));
  EXPECT_STREQ(none.module, "");
  EXPECT_STREQ(none.section, "");
  munmap(page, 4096);
}

// A dump of this process's own state, read back.
TEST(MinidumpTest, WrittenDumpReadsBackWithEveryStream) {
  ucontext_t uc;
  // The registers captured here stand in as the crash context, so the dump's stack and instruction
  // pointer are this thread's own.
  ASSERT_EQ(getcontext(&uc), 0);
  // A file name that is not ASCII must come back unchanged.
  std::string maps = ReadAll("/proc/self/maps") +
                     "7e0000000000-7e0000001000 r--p 00000000 08:01 9 /tmp/caf\xc3\xa9 \xf0\x9f\x98\x80.so\n";
  // Room for every line of the real maps plus the added one, and for their modules.
  std::vector<crash::MapsEntry> entries(8192);
  const size_t count = crash::ParseMaps(maps.data(), maps.size(), entries.data(), entries.size());
  std::vector<crash::ModuleSpan> modules(2048);
  const size_t moduleCount = crash::CollectModules(maps.data(), entries.data(), count, modules.data(), modules.size());

  crash::DumpInput in;
  in.threadId = static_cast<pid_t>(syscall(SYS_gettid));
  // SIGBUS has number 7 on Linux, which the comment and description checks below look for.
  in.signal = SIGBUS;
  in.signalCode = 2;
  in.faultAddress = 0x1234;
  in.context = &uc;
  in.mapsText = maps.data();
  in.mapsLen = maps.size();
  in.maps = entries.data();
  in.mapCount = count;
  in.modules = modules.data();
  in.moduleCount = moduleCount;
  in.cpuCount = 2;
  // The release string is where the expected major version 6 and minor version 1 come from.
  in.osRelease = "6.1.0-18-amd64";
  in.osText = "Linux 6.1.0-18-amd64";
  const std::string path = std::filesystem::temp_directory_path() / ("qev-dump-test-" + std::to_string(getpid()));
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(crash::WriteMinidump(fd, in));
  close(fd);
  const std::string bytes = ReadAll(path);
  // Removed right after reading, before any assertion can stop the test and leave the file behind.
  std::filesystem::remove(path);

  std::string error;
  const auto dump = crash::ReadMinidump(bytes, error);
  ASSERT_TRUE(dump) << error;
  EXPECT_EQ(dump->streamTypes.size(), 7u);
  ASSERT_TRUE(dump->system);
  EXPECT_EQ(dump->system->ProcessorArchitecture, md::kArchAmd64);
  EXPECT_EQ(dump->system->MajorVersion, 6u);
  EXPECT_EQ(dump->system->MinorVersion, 1u);
  EXPECT_EQ(dump->osText, "Linux 6.1.0-18-amd64");
  ASSERT_TRUE(dump->exception && dump->exceptionContext);
  EXPECT_EQ(dump->exception->ExceptionRecord.ExceptionCode, static_cast<uint32_t>(SIGBUS));
  // The exception address is the context's instruction pointer, and the fault address is carried
  // in the second information slot.
  EXPECT_EQ(dump->exception->ExceptionRecord.ExceptionAddress, crash::ContextPc(&uc));
  EXPECT_EQ(dump->exception->ExceptionRecord.ExceptionInformation[1], 0x1234u);
  EXPECT_EQ(uint64_t{dump->exceptionContext->Rsp}, crash::ContextSp(&uc));
  ASSERT_EQ(dump->threads.size(), 1u);
  EXPECT_EQ(dump->threads[0].id, static_cast<uint32_t>(in.threadId));
  const crash::DumpMemory& stack = dump->threads[0].stack;
  EXPECT_LE(stack.start, crash::ContextSp(&uc));
  EXPECT_GT(stack.start + stack.bytes.size(), crash::ContextSp(&uc));
  // The stack bytes are this thread's: the context itself lies on it.
  const auto ucAt = reinterpret_cast<uint64_t>(&uc);
  // Only compared when all 8 bytes of the context fall inside the captured stack range.
  if (ucAt >= stack.start && ucAt + 8 <= stack.start + stack.bytes.size()) {
    EXPECT_EQ(std::memcmp(stack.bytes.data() + (ucAt - stack.start), &uc, 8), 0);
  }
  // Two memory ranges are expected: the stack and the code around the instruction.
  EXPECT_EQ(dump->memory.size(), 2u);  // the stack and the code around the instruction
  // The read-back module list must still map this test function's address to the executable.
  const crash::DumpModule* own = crash::ModuleAt(*dump, reinterpret_cast<uint64_t>(&CrashHandlerTestFunction));
  ASSERT_NE(own, nullptr);
  EXPECT_EQ(own->name, plat::OwnExePath());
  // The added line is last in the maps text and is expected as the last module, its UTF-8 name
  // byte for byte.
  EXPECT_EQ(dump->modules.back().name, "/tmp/caf\xc3\xa9 \xf0\x9f\x98\x80.so");
  EXPECT_EQ(dump->maps, maps);
  EXPECT_NE(dump->comment.find("signal 7 on thread"), std::string::npos);
  const std::string text = crash::DescribeMinidump(*dump);
  EXPECT_NE(text.find("Exception: code 7 (SIGBUS)"), std::string::npos) << text;
  EXPECT_NE(text.find("Exception module: " + plat::OwnExePath() + " + 0x"), std::string::npos) << text;

  // Damaged copies are refused with a reason, never read past their end.
  std::string badSignature = bytes;
  // Breaking the first byte of the "MDMP" signature must be refused just like an empty input.
  badSignature[0] = 'X';
  std::string badDirectory = bytes;
  const uint32_t farAway = 0x7fffffff;
  // After the 32-byte header, each directory entry holds type, size and offset, 4 bytes each, so
  // byte 40 is the first entry's offset; 0x7fffffff points far past the end.
  std::memcpy(badDirectory.data() + 32 + 8, &farAway, 4);  // the first stream's location
  const struct {
    std::string bytes;
    const char* reason;
  } damaged[] = {{"", "no MDMP header"},
                 {badSignature, "no MDMP header"},
                 {bytes.substr(0, 40), "stream directory runs past the end"},
                 {badDirectory, "ThreadListStream runs past the end"},
                 {bytes.substr(0, bytes.size() - 100), "LinuxMapsStream runs past the end"}};
  for (const auto& d : damaged) {
    std::string why;
    EXPECT_FALSE(crash::ReadMinidump(d.bytes, why));
    EXPECT_NE(why.find(d.reason), std::string::npos) << why;
  }
}

// Write end of the pipe in the forked child; each hook call writes one byte, so the parent counts
// how many times hooks ran.
int g_hookPipe = -1;
// The (void)! form discards write's result without a warn_unused_result warning.
void WriteHookByte(const crash::CrashInfo&) { (void)!write(g_hookPipe, "h", 1); }
// An address the optimiser cannot see through, so a deliberate fault is not taken for a bug
// at compile time (-Warray-bounds at -O3) nor removed.
volatile int* BadAddress(uintptr_t address) {
  volatile uintptr_t opaque = address;
  return reinterpret_cast<volatile int*>(opaque);
}

// The hook itself faults, at address 24, while the handler is already running.
void CrashingHook(const crash::CrashInfo&) { *BadAddress(24) = 1; }

// Crashes in a forked child: four threads at once, or a hook that crashes itself.
TEST(CrashHandlerTest, CrashEndsTheProcessByItsSignalAfterOneDumpAndOneReport) {
  const struct {
    const char* name;
    int threads;
    bool hookCrashes;
  } cases[] = {{"four threads at once", 4, false}, {"a hook that crashes", 1, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // One folder per test process, so the only file expected in it is the dump.
    const std::string dir = std::filesystem::temp_directory_path() / ("qev-crash-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const auto started = std::chrono::steady_clock::now();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(fds[0]);
      g_hookPipe = fds[1];
      crash::InstallOptions options;
      options.dumpPath = dir + "/setup.dmp";
      // Hooks are added before Install, the byte-writing hook first so its byte is out before the
      // crashing hook runs.
      crash::AddHook(&WriteHookByte);
      if (c.hookCrashes) crash::AddHook(&CrashingHook);
      crash::Install(options);
      std::atomic<int> ready{0};
      std::vector<std::thread> threads;
      for (int i = 0; i < c.threads; ++i) {
        // Each thread spins until all have started, so the faults at address 16 land as close
        // together as possible.
        threads.emplace_back([&] {
          ready.fetch_add(1);
          while (ready.load() < c.threads) {
          }
          *BadAddress(16) = 1;
        });
      }
      for (auto& t : threads) t.join();
      // Reached only if no thread crashed; exiting with 0 then fails the signal check in the
      // parent.
      _exit(0);
    }
    // The parent closes its write end so read sees end of file once the child is gone.
    close(fds[1]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    std::string hooks;
    char buf[16];
    for (ssize_t n; (n = read(fds[0], buf, sizeof(buf))) > 0;) hooks.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    // The child must end by SIGSEGV itself, not by exiting, even when a hook faults too.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV) << status;
    // Exactly one byte: only one of the crashing threads reports, and the hooks run once.
    EXPECT_EQ(hooks, "h");
    // The crashing hook did not hold the process until the hook time-out.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    std::string error;
    EXPECT_TRUE(crash::ReadMinidump(ReadAll(dir + "/setup.dmp"), error)) << error;
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
    // The dump is the only file left in the folder: nothing else, such as a temporary file,
    // remains.
    EXPECT_EQ(names, std::vector<std::string>{"setup.dmp"});
    std::filesystem::remove_all(dir);
  }
}

}  // namespace
