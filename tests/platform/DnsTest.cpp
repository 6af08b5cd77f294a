/*
 * Checks that ResolveIpv4 turns a dotted literal into one address in network byte order, resolves
 * localhost, and refuses an empty name while leaving the output empty.
 */
#include "platform/Dns.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

namespace {

// Literals and /etc/hosts answer without any network.
TEST(Dns, ResolvesLiteralsAndRefusesWhatIsNoName) {
  std::vector<uint32_t> found;
  ASSERT_TRUE(plat::ResolveIpv4("127.0.0.3", found));
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0], htonl(0x7F000003u));
  found.clear();
  EXPECT_TRUE(plat::ResolveIpv4("localhost", found));
  found.clear();
  EXPECT_FALSE(plat::ResolveIpv4("", found));
  EXPECT_TRUE(found.empty());
}

}  // namespace
