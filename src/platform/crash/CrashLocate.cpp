/*
 * Turns the text of /proc/self/maps into address ranges and then into one span per mapped file,
 * and finds which ELF section of that file holds an address. ParseMaps feeds CollectModules;
 * FindModule uses both results to pick the span; LocateSection then opens the span's file and
 * reads its headers into the caller's scratch. Paths are never copied, only kept as offsets into
 * the maps text, so that text must stay unchanged while the entries and spans are in use.
 */
#include "platform/crash/CrashLocate.h"

#include <elf.h>
#include <fcntl.h>
#include <unistd.h>

namespace crash {
namespace {

// One hex digit in either case: 'b' and 'B' both give 11; any other character returns false and
// leaves digit unchanged.
bool HexDigit(char c, uint64_t& digit) {
  if (c >= '0' && c <= '9') digit = static_cast<uint64_t>(c - '0');
  else if (c >= 'a' && c <= 'f') digit = static_cast<uint64_t>(c - 'a' + 10);
  else if (c >= 'A' && c <= 'F') digit = static_cast<uint64_t>(c - 'A' + 10);
  else return false;
  return true;
}

// Reads hexadecimal digits at pos; false when there are none.
bool ReadHex(const char* text, size_t end, size_t& pos, uint64_t& value) {
  // Stops at the first non-hex character and leaves pos on it: "7f3a-7f40" gives 0x7f3a with pos
  // on '-', ready for the Expect that follows.
  value = 0;
  size_t start = pos;
  uint64_t digit = 0;
  while (pos < end && HexDigit(text[pos], digit)) {
    value = value * 16 + digit;
    ++pos;
  }
  return pos > start;
}

bool Expect(const char* text, size_t end, size_t& pos, char c) {
  if (pos >= end || text[pos] != c) return false;
  ++pos;
  return true;
}

void SkipSpaces(const char* text, size_t end, size_t& pos) {
  while (pos < end && text[pos] == ' ') ++pos;
}

void SkipField(const char* text, size_t end, size_t& pos) {
  while (pos < end && text[pos] != ' ') ++pos;
}

// "start-end perms offset dev inode   path"
bool ParseLine(const char* text, size_t begin, size_t end, MapsEntry& e) {
  size_t pos = begin;
  uint64_t ignored = 0;
  if (!ReadHex(text, end, pos, e.start) || !Expect(text, end, pos, '-') || !ReadHex(text, end, pos, e.end)) {
    return false;
  }
  // The four permission letters are "rwxp" or "r-xs" and so on; only the first and third are kept.
  if (!Expect(text, end, pos, ' ') || pos + 4 > end) return false;
  e.readable = text[pos] == 'r';
  e.executable = text[pos + 2] == 'x';
  pos += 4;
  if (!Expect(text, end, pos, ' ') || !ReadHex(text, end, pos, e.fileOffset)) return false;
  SkipSpaces(text, end, pos);
  SkipField(text, end, pos);  // device
  SkipSpaces(text, end, pos);
  if (!ReadHex(text, end, pos, ignored)) return false;  // inode (decimal digits read as hex: unused)
  SkipSpaces(text, end, pos);
  // The path runs from here to the end of the line, spaces included; anonymous lines give pathLen
  // 0.
  e.pathOff = static_cast<uint32_t>(pos);
  e.pathLen = static_cast<uint32_t>(end - pos);
  // Lines with an empty or inverted range are dropped here, so every stored entry has end > start.
  return e.end > e.start;
}

bool SamePath(const char* text, const MapsEntry& e, const ModuleSpan& m) {
  // Compares the two slices byte for byte within the same maps text; it needs no terminating NUL.
  if (e.pathLen != m.pathLen) return false;
  for (uint32_t i = 0; i < e.pathLen; ++i) {
    if (text[e.pathOff + i] != text[m.pathOff + i]) return false;
  }
  return true;
}

// Loops over short reads; end of file or an error returns false, so callers only see fully filled
// buffers.
bool ReadAt(int fd, void* buffer, size_t size, uint64_t offset) {
  auto* out = static_cast<unsigned char*>(buffer);
  size_t done = 0;
  while (done < size) {
    const ssize_t n = pread(fd, out + done, size - done, static_cast<off_t>(offset + done));
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

size_t ParseMaps(const char* text, size_t len, MapsEntry* out, size_t max) {
  size_t count = 0;
  size_t begin = 0;
  // The last line needs no trailing newline. Each line gets a fresh MapsEntry, so a rejected line
  // leaves nothing behind in out.
  while (begin < len && count < max) {
    size_t end = begin;
    while (end < len && text[end] != '\n') ++end;
    MapsEntry e;
    if (ParseLine(text, begin, end, e)) out[count++] = e;
    begin = end + 1;
  }
  return count;
}

size_t CollectModules(const char* text, const MapsEntry* entries, size_t count, ModuleSpan* out, size_t max) {
  size_t modules = 0;
  for (size_t i = 0; i < count; ++i) {
    const MapsEntry& e = entries[i];
    // "[heap]", "[vdso]" and anonymous lines fail this test and never become modules.
    if (e.pathLen == 0 || text[e.pathOff] != '/') continue;
    size_t found = modules;
    for (size_t m = 0; m < modules; ++m) {
      if (SamePath(text, e, out[m])) found = m;
    }
    // A path seen before only widens its span's end; base keeps the start of the first mapping
    // met, which is the lowest because maps lists mappings in address order.
    if (found < modules) {
      if (e.end > out[found].end) out[found].end = e.end;
      continue;
    }
    // With the table full, new paths are dropped, but paths already in the table are still
    // extended above.
    if (modules == max) continue;
    out[modules++] = ModuleSpan{e.start, e.end, e.pathOff, e.pathLen};
  }
  return modules;
}

int FindMapping(const MapsEntry* entries, size_t count, uint64_t address) {
  for (size_t i = 0; i < count; ++i) {
    if (address >= entries[i].start && address < entries[i].end) return static_cast<int>(i);
  }
  return -1;
}

int FindModule(const char* text, const MapsEntry* entries, size_t count, const ModuleSpan* modules,
               size_t moduleCount, uint64_t address) {
  const int mapping = FindMapping(entries, count, address);
  if (mapping < 0) return -1;
  // A hit in anonymous memory has pathLen 0, while every module path starts with '/', so no module
  // matches and the result is -1.
  for (size_t m = 0; m < moduleCount; ++m) {
    if (SamePath(text, entries[mapping], modules[m])) return static_cast<int>(m);
  }
  return -1;
}

bool SectionHolds(uint64_t sectionStart, uint64_t memorySize, uint64_t fileSize, uint64_t rva) {
  const uint64_t size = memorySize > fileSize ? memorySize : fileSize;
  return rva >= sectionStart && rva - sectionStart <= size;
}

SectionHit LocateSection(const char* path, uint64_t moduleBase, uint64_t address, ElfScratch& scratch) {
  SectionHit hit;
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return hit;
  Elf64_Ehdr eh;
  // Only 64-bit ELF files whose header entry sizes match the structures here are read further;
  // anything else yields found == false.
  const bool elf = ReadAt(fd, &eh, sizeof(eh), 0) && eh.e_ident[EI_MAG0] == ELFMAG0 && eh.e_ident[EI_MAG1] == ELFMAG1 &&
                   eh.e_ident[EI_MAG2] == ELFMAG2 && eh.e_ident[EI_MAG3] == ELFMAG3 &&
                   eh.e_ident[EI_CLASS] == ELFCLASS64 && eh.e_phentsize == sizeof(Elf64_Phdr) &&
                   eh.e_shentsize == sizeof(Elf64_Shdr);
  const size_t phBytes = static_cast<size_t>(eh.e_phnum) * sizeof(Elf64_Phdr);
  const size_t shBytes = static_cast<size_t>(eh.e_shnum) * sizeof(Elf64_Shdr);
  if (!elf || phBytes > sizeof(scratch.headers) || shBytes > sizeof(scratch.headers) || eh.e_shstrndx >= eh.e_shnum ||
      !ReadAt(fd, scratch.headers, phBytes, eh.e_phoff)) {
    close(fd);
    return hit;
  }
  // The load bias: where the file's first loaded page went, minus the page it asked for.
  uint64_t firstPage = 0;
  bool haveLoad = false;
  for (size_t i = 0; i < eh.e_phnum; ++i) {
    Elf64_Phdr ph;
    __builtin_memcpy(&ph, scratch.headers + i * sizeof(ph), sizeof(ph));
    if (ph.p_type != PT_LOAD) continue;
    const uint64_t align = ph.p_align > 1 ? ph.p_align : 1;
    // Example: p_vaddr 0x401000, p_offset 0x1000 and align 0x1000 give page 0x400000. The lowest
    // such page among the PT_LOAD entries is the address the first mapping asked for.
    const uint64_t page = (ph.p_vaddr - ph.p_offset) & ~(align - 1);
    if (!haveLoad || page < firstPage) firstPage = page;
    haveLoad = true;
  }
  if (!haveLoad || !ReadAt(fd, scratch.headers, shBytes, eh.e_shoff)) {
    close(fd);
    return hit;
  }
  // rva is the address as the file sees it. For a shared object whose first page is 0, mapped at
  // base 0x7f0000000000, address 0x7f0000001234 gives rva 0x1234.
  const uint64_t rva = address - (moduleBase - firstPage);
  Elf64_Shdr names;
  // The header of the section-name table; e_shstrndx was checked against e_shnum above, so it lies
  // within the table just read.
  __builtin_memcpy(&names, scratch.headers + eh.e_shstrndx * sizeof(Elf64_Shdr), sizeof(names));
  for (size_t i = 0; i < eh.e_shnum; ++i) {
    Elf64_Shdr sh;
    __builtin_memcpy(&sh, scratch.headers + i * sizeof(sh), sizeof(sh));
    // Sections that are not loaded have no address in the image.
    if (!(sh.sh_flags & SHF_ALLOC)) continue;
    // SHT_NOBITS sections such as .bss take memory but no bytes on file, so only their memory size
    // counts.
    const uint64_t fileSize = sh.sh_type == SHT_NOBITS ? 0 : sh.sh_size;
    if (!SectionHolds(sh.sh_addr, sh.sh_size, fileSize, rva)) continue;
    hit.found = true;
    hit.offset = static_cast<uint32_t>(rva - sh.sh_addr);
    if (sh.sh_name < names.sh_size) {
      const uint64_t room = names.sh_size - sh.sh_name;
      // The name is read straight from the file at the name table's offset, at most 15 bytes; a
      // longer name is cut and always terminated at hit.name[want].
      const size_t want = room < sizeof(hit.name) - 1 ? static_cast<size_t>(room) : sizeof(hit.name) - 1;
      if (ReadAt(fd, hit.name, want, names.sh_offset + sh.sh_name)) {
        hit.name[want] = '\0';
      } else {
        hit.name[0] = '\0';
      }
    }
    break;
  }
  close(fd);
  return hit;
}

}  // namespace crash
