// Crafted dumps that cost the reader what the file costs, not a multiple of it.
#include "platform/crash/MinidumpReader.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "support/Sandbox.h"

namespace {

template <typename T>
void Put(std::string& out, const T& value) {
  out.append(reinterpret_cast<const char*>(&value), sizeof(T));
}

// A dump whose one memory list names the same region `count` times.
std::string RepeatedRegionDump(uint32_t count, uint32_t regionSize) {
  std::string out;
  const uint32_t listAt = sizeof(md::Header) + sizeof(md::Directory);
  const uint32_t regionAt = listAt + 4 + count * static_cast<uint32_t>(sizeof(md::MemoryDescriptor));
  md::Header header{};
  header.Signature = md::kSignature;
  header.Version = md::kVersion;
  header.NumberOfStreams = 1;
  header.StreamDirectoryRva = sizeof(md::Header);
  Put(out, header);
  md::Directory directory{md::kMemoryListStream, {4 + count * static_cast<uint32_t>(sizeof(md::MemoryDescriptor)), listAt}};
  Put(out, directory);
  Put(out, count);
  for (uint32_t i = 0; i < count; ++i) {
    md::MemoryDescriptor d{0x10000ull * i, {regionSize, regionAt}};
    Put(out, d);
  }
  out.append(regionSize, '\x5a');
  return out;
}

// 64 Ki descriptors of one 1 MiB region: 2 MiB of file that asked for 64 GiB when every
// descriptor copied its bytes.
TEST(MinidumpReaderTest, ManyDescriptorsOfOneRegionShareItsBytes) {
  const std::string file = RepeatedRegionDump(65536, 1u << 20);
  std::string error;
  const auto dump = crash::ReadMinidump(file, error);
  ASSERT_TRUE(dump) << error;
  ASSERT_EQ(dump->memory.size(), 65536u);
  EXPECT_EQ(dump->memory.back().bytes.size(), 1u << 20);
  EXPECT_EQ(dump->memory.front().bytes.data(), dump->memory.back().bytes.data());
  EXPECT_EQ(dump->memory.back().bytes[12345], '\x5a');
  // The views stay valid with the Minidump, whatever happens to the caller's bytes.
  const crash::Minidump copy = *dump;
  EXPECT_EQ(copy.memory[7].bytes.data(), dump->memory[7].bytes.data());
  EXPECT_NE(crash::DescribeMinidump(copy).find("Memory"), std::string::npos);
}

// The same through the tool, as a child whose peak memory is measured: it stays a small
// multiple of the file. (A sanitized build also kills it past 512 MiB.)
TEST(MinidumpReaderTest, QevDumpReadsTheCraftedDumpWithinAMemoryLimit) {
  qevtest::Sandbox box;
  box.WriteFile("/crafted.dmp", RepeatedRegionDump(65536, 1u << 20));
  const std::string tool = qevtest::BinPath("qev-dump");
  const std::string path = box.Path("/crafted.dmp");
  const char* asan = std::getenv("ASAN_OPTIONS");
  const std::string asanOptions = std::string(asan ? asan : "") + ":hard_rss_limit_mb=512";
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    setenv("ASAN_OPTIONS", asanOptions.c_str(), 1);
    if (!freopen("/dev/null", "w", stdout)) _exit(120);
    execl(tool.c_str(), tool.c_str(), path.c_str(), static_cast<char*>(nullptr));
    _exit(121);
  }
  int status = 0;
  rusage usage{};
  ASSERT_EQ(wait4(child, &status, 0, &usage), child);
  ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_LT(usage.ru_maxrss, 512L * 1024) << "peak memory in KiB";
}

TEST(MinidumpReaderTest, RefusesWhatNoWriterOfOursMakes) {
  std::string error;
  std::string tooMany = RepeatedRegionDump(1, 16);
  md::Header header{};
  std::memcpy(&header, tooMany.data(), sizeof(header));
  header.NumberOfStreams = 100000;
  std::memcpy(tooMany.data(), &header, sizeof(header));
  EXPECT_FALSE(crash::ReadMinidump(tooMany, error));
  EXPECT_NE(error.find("too many streams"), std::string::npos) << error;
}

}  // namespace
