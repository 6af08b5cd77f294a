#pragma once
// The documented MINIDUMP file layout, as crash tools read it: a header, a directory of
// streams, and the streams. Every structure is packed to 4 bytes, little-endian. Only the
// streams this installer writes are declared. Linux builds put the signal number in the
// exception code and the signal's si_code and fault address in its parameters, as other
// Linux minidump writers do.
#include <cstdint>

namespace md {

constexpr uint32_t kSignature = 0x504d444d;  // "MDMP"
constexpr uint32_t kVersion = 0xa793;        // MINIDUMP_VERSION

enum StreamType : uint32_t {
  kThreadListStream = 3,
  kModuleListStream = 4,
  kMemoryListStream = 5,
  kExceptionStream = 6,
  kSystemInfoStream = 7,
  kCommentStreamA = 10,
  kLinuxMapsStream = 0x47670009,  // the text of /proc/self/maps, as Linux crash tools name it
};

constexpr uint16_t kArchAmd64 = 9;
constexpr uint32_t kPlatformLinux = 0x8201;
// CONTEXT_AMD64 with control, integer, segment and floating-point registers.
constexpr uint32_t kContextAmd64Full = 0x0010000f;

#pragma pack(push, 4)

struct LocationDescriptor {
  uint32_t DataSize;
  uint32_t Rva;
};

struct Header {
  uint32_t Signature;
  uint32_t Version;
  uint32_t NumberOfStreams;
  uint32_t StreamDirectoryRva;
  uint32_t CheckSum;
  uint32_t TimeDateStamp;
  uint64_t Flags;
};

struct Directory {
  uint32_t StreamType;
  LocationDescriptor Location;
};

struct MemoryDescriptor {
  uint64_t StartOfMemoryRange;
  LocationDescriptor Memory;
};

struct Thread {
  uint32_t ThreadId;
  uint32_t SuspendCount;
  uint32_t PriorityClass;
  uint32_t Priority;
  uint64_t Teb;
  MemoryDescriptor Stack;
  LocationDescriptor ThreadContext;
};

struct FixedFileInfo {
  uint32_t values[13];
};

struct Module {
  uint64_t BaseOfImage;
  uint32_t SizeOfImage;
  uint32_t CheckSum;
  uint32_t TimeDateStamp;
  uint32_t ModuleNameRva;  // a MINIDUMP_STRING: byte length, then UTF-16 text and a 0
  FixedFileInfo VersionInfo;
  LocationDescriptor CvRecord;
  LocationDescriptor MiscRecord;
  uint64_t Reserved0;
  uint64_t Reserved1;
};

struct Exception {
  uint32_t ExceptionCode;
  uint32_t ExceptionFlags;
  uint64_t ExceptionRecord;
  uint64_t ExceptionAddress;
  uint32_t NumberParameters;
  uint32_t unusedAlignment;
  uint64_t ExceptionInformation[15];
};

struct ExceptionStream {
  uint32_t ThreadId;
  uint32_t alignment;
  Exception ExceptionRecord;
  LocationDescriptor ThreadContext;
};

struct SystemInfo {
  uint16_t ProcessorArchitecture;
  uint16_t ProcessorLevel;
  uint16_t ProcessorRevision;
  uint8_t NumberOfProcessors;
  uint8_t ProductType;
  uint32_t MajorVersion;
  uint32_t MinorVersion;
  uint32_t BuildNumber;
  uint32_t PlatformId;
  uint32_t CSDVersionRva;
  uint16_t SuiteMask;
  uint16_t Reserved2;
  uint32_t Cpu[6];
};

struct M128 {
  uint64_t Low;
  uint64_t High;
};

struct ContextAmd64 {
  uint64_t PHome[6];
  uint32_t ContextFlags;
  uint32_t MxCsr;
  uint16_t SegCs, SegDs, SegEs, SegFs, SegGs, SegSs;
  uint32_t EFlags;
  uint64_t Dr0, Dr1, Dr2, Dr3, Dr6, Dr7;
  uint64_t Rax, Rcx, Rdx, Rbx, Rsp, Rbp, Rsi, Rdi;
  uint64_t R8, R9, R10, R11, R12, R13, R14, R15;
  uint64_t Rip;
  uint8_t FltSave[512];  // the FXSAVE area
  M128 VectorRegister[26];
  uint64_t VectorControl;
  uint64_t DebugControl, LastBranchToRip, LastBranchFromRip, LastExceptionToRip, LastExceptionFromRip;
};

#pragma pack(pop)

static_assert(sizeof(Header) == 32);
static_assert(sizeof(Directory) == 12);
static_assert(sizeof(MemoryDescriptor) == 16);
static_assert(sizeof(Thread) == 48);
static_assert(sizeof(Module) == 108);
static_assert(sizeof(ExceptionStream) == 168);
static_assert(sizeof(SystemInfo) == 56);
static_assert(sizeof(ContextAmd64) == 1232);

}  // namespace md
