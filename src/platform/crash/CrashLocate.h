#pragma once
// Where an address lies: the loaded files from the text of /proc/self/maps, and the ELF
// section of a file that holds an address. Everything here runs inside a signal handler:
// no allocation, no locks, only open/pread/close on the caller's buffers.
#include <cstddef>
#include <cstdint>

namespace crash {

// One line of /proc/self/maps. The path is a slice of the text the line came from.
struct MapsEntry {
  uint64_t start = 0;
  uint64_t end = 0;
  uint64_t fileOffset = 0;
  bool readable = false;
  bool executable = false;
  uint32_t pathOff = 0;
  uint32_t pathLen = 0;
};

// Parses up to max lines; lines that do not parse are skipped. Returns how many were stored.
size_t ParseMaps(const char* text, size_t len, MapsEntry* out, size_t max);

// A loaded file: from the first mapping of its path to the end of its last mapping. Only
// paths that start with '/' count; "[stack]", "[vdso]" and anonymous memory are no files.
struct ModuleSpan {
  uint64_t base = 0;  // the start of its first mapping
  uint64_t end = 0;
  uint32_t pathOff = 0;
  uint32_t pathLen = 0;
};

size_t CollectModules(const char* text, const MapsEntry* entries, size_t count, ModuleSpan* out, size_t max);

// The mapping that holds address, or -1.
int FindMapping(const MapsEntry* entries, size_t count, uint64_t address);
// The module whose file is mapped at address, or -1 when the address is in no mapping or in
// anonymous memory.
int FindModule(const char* text, const MapsEntry* entries, size_t count, const ModuleSpan* modules,
               size_t moduleCount, uint64_t address);

// A section holds an offset from its start to its start plus the larger of its size in memory
// and on file, both ends included.
bool SectionHolds(uint64_t sectionStart, uint64_t memorySize, uint64_t fileSize, uint64_t rva);

struct SectionHit {
  bool found = false;
  uint32_t offset = 0;  // the address minus the load bias minus the section's start
  char name[16] = {};   // NUL-terminated, cut to 15 bytes
};

// Room for one ELF file's program and section headers.
struct ElfScratch {
  unsigned char headers[64 * 1024];
};

// Reads the ELF headers of the file at path, mapped at moduleBase (the start of its first
// mapping), and finds the first allocated section that holds address.
SectionHit LocateSection(const char* path, uint64_t moduleBase, uint64_t address, ElfScratch& scratch);

}  // namespace crash
