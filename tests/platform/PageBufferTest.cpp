#include "platform/PageBuffer.h"

#include <gtest/gtest.h>

namespace {

TEST(PageBuffer, ZeroedWritableAndReplacedWhole) {
  plat::PageBuffer b;
  EXPECT_TRUE(b.Empty());
  EXPECT_FALSE(b.Allocate(0));
  ASSERT_TRUE(b.Allocate(5 * 1024 * 1024 + 3));
  EXPECT_EQ(b.Size(), 5u * 1024 * 1024 + 3);
  EXPECT_EQ(b.Data()[0], 0);
  EXPECT_EQ(b.Data()[b.Size() - 1], 0);
  b.Data()[b.Size() - 1] = 'x';
  ASSERT_TRUE(b.Allocate(4096));  // the old one goes; the new one is zeroed again
  EXPECT_EQ(b.Data()[4095], 0);
  b.Release();
  EXPECT_TRUE(b.Empty());
  EXPECT_EQ(b.Data(), nullptr);
  EXPECT_FALSE(b.Allocate(static_cast<size_t>(-1) / 2));  // no such memory: empty, not a crash
  EXPECT_TRUE(b.Empty());
}

}  // namespace
