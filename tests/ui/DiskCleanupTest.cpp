#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>

#include "support/Sandbox.h"
#include "ui/DiskCleanup.h"

namespace {

// The disk-usage tool runs as the desktop user, never as root: a fake tool answers with its
// user id (modulo 256) as its exit code.
TEST(DiskCleanupTest, TheToolRunsAsTheDesktopUser) {
  qevtest::Sandbox box;
  box.WriteFile("/bin/baobab", "#!/bin/sh\nexit $(( $(id -u) % 256 ))\n");
  ::chmod(box.Path("/bin").c_str(), 0755);
  ::chmod(box.Path("/bin/baobab").c_str(), 0755);
  const char* path = std::getenv("PATH");
  const std::string oldPath = path ? path : "";
  ::setenv("PATH", (box.Path("/bin") + ":" + oldPath).c_str(), 1);
  std::atomic<bool> stop{false};

  ::setenv("SUDO_UID", "65534", 1);
  ::setenv("SUDO_GID", "65534", 1);
  EXPECT_EQ(qevwnd::RunDiskCleanup("/", stop), 65534 % 256);
  ::unsetenv("SUDO_UID");
  ::unsetenv("SUDO_GID");
  // Started through pkexec, which leaves no SUDO_UID.
  ::setenv("PKEXEC_UID", "65534", 1);
  EXPECT_EQ(qevwnd::RunDiskCleanup("/", stop), 65534 % 256);
  ::unsetenv("PKEXEC_UID");
  // With nobody known, root does not run it in the user's place.
  EXPECT_EQ(qevwnd::RunDiskCleanup("/", stop), ::geteuid() == 0 ? -1 : static_cast<int>(::getuid() % 256));
  ::setenv("PATH", oldPath.c_str(), 1);
}

}  // namespace
