#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <vector>
#include <string>

#include "engine/Md5.h"
#include "engine/PrefixHasher.h"
#include "support/Sandbox.h"
#include "support/WaitUntil.h"

namespace {

using ns_KDL::CPrefixHasher;

std::string Bytes(size_t n, int salt) {
  std::string out(n, '\0');
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<char>((i * 131 + salt) ^ (i >> 11));
  return out;
}

plat::UniqueFd OpenReadWrite(const std::string& path) { return plat::UniqueFd(::open(path.c_str(), O_RDWR | O_CLOEXEC)); }

void WriteAt(const std::string& path, const std::string& bytes, off_t at) {
  plat::UniqueFd fd = OpenReadWrite(path);
  ASSERT_TRUE(fd.Valid());
  ASSERT_EQ(::pwrite(fd.Get(), bytes.data(), bytes.size(), at), static_cast<ssize_t>(bytes.size()));
}

// The digest is the file's, whether the prefix was offered in steps, all at once, not at all,
// or started over after bytes below the hashed mark were written again.
TEST(PrefixHasherTest, DigestIsTheFinishedFilesInEveryOrderOfEvents) {
  qevtest::Sandbox box;
  const int64_t total = 5 * 1048576 + 12345;
  const std::string good = Bytes(total, 1);
  struct Case {
    const char* name;
    bool rewrite;  // the first MiB holds other bytes until the hasher has read it
    std::vector<int64_t> offers;
  } cases[] = {
      {"never offered", false, {}},
      {"in steps", false, {1048576, 3000000, 3000000, 2000000, total}},
      {"the whole file", false, {total}},
      {"rewritten below the mark", true, {3 * 1048576}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = box.Path("/pkg.bin");
    box.WriteFile("/pkg.bin", c.rewrite ? Bytes(1048576, 9) + good.substr(1048576) : good);
    CPrefixHasher hasher;
    ASSERT_TRUE(hasher.Start(OpenReadWrite(path)));
    for (int64_t o : c.offers) hasher.Offer(o);
    if (!c.offers.empty()) {
      const int64_t last = *std::max_element(c.offers.begin(), c.offers.end());
      ASSERT_TRUE(qevtest::WaitUntil([&] { return hasher.Hashed() >= last; }, 5000));
    }
    if (c.rewrite) {
      WriteAt(path, good.substr(0, 1048576), 0);
      hasher.Restart(0);
      hasher.Offer(total);
    }
    EXPECT_EQ(hasher.Finish(path, total), ns_KDL::Md5OfBytes(good.data(), good.size()));
  }
}

// A name that no longer leads to the file that was read gives no digest, so the completion
// hashes what the name holds.
TEST(PrefixHasherTest, AFileReplacedUnderItsNameGivesNoDigest) {
  qevtest::Sandbox box;
  const std::string path = box.Path("/pkg.bin");
  box.WriteFile("/pkg.bin", Bytes(300000, 2));
  CPrefixHasher hasher;
  ASSERT_TRUE(hasher.Start(OpenReadWrite(path)));
  hasher.Offer(300000);
  box.WriteFile("/other.bin", Bytes(300000, 3));
  ASSERT_EQ(std::rename(box.Path("/other.bin").c_str(), path.c_str()), 0);
  EXPECT_EQ(hasher.Finish(path, 300000), "");
}

// A file shorter than the package (a read that ends early) gives no digest.
TEST(PrefixHasherTest, AShortFileGivesNoDigest) {
  qevtest::Sandbox box;
  const std::string path = box.Path("/pkg.bin");
  box.WriteFile("/pkg.bin", Bytes(1000, 4));
  CPrefixHasher hasher;
  ASSERT_TRUE(hasher.Start(OpenReadWrite(path)));
  EXPECT_EQ(hasher.Finish(path, 2000), "");
}

}  // namespace
