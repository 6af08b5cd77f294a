/*
 * Tests the machine and program queries of SystemInfo against a Sandbox, whose registry, files and
 * folders the queries read while it is alive. The checks cover kernel-release-to-version parsing
 * and version resources, folder classification and writability probing, fixed drives, brand
 * folders, and registry helpers: the companion lookup, compatibility layers, user DWORDs and the
 * channel key. RunHidden is checked against real shells. Tables of parameterised cases mark where
 * inputs switch from accepted to refused; several registry values must come back cut to 50
 * characters.
 */
#include "system/SystemInfo.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <regex>

#include "platform/Folders.h"
#include "platform/Registry.h"
#include "platform/ResourceBundle.h"
#include "platform/TextConv.h"
#include "support/PrivateMount.h"
#include "support/Sandbox.h"

namespace fs = std::filesystem;

namespace {

using plat::Hive;
using plat::Registry;
using plat::RegView;

// A native build reports no 32-bit emulation and uses the default registry view.
TEST(MachineFacts, NativeProcessIsNeverWow64) {
  EXPECT_FALSE(IsWow64());
  EXPECT_EQ(RegView::Default, MachineRegView());
}

struct ReleaseCase {
  const char* release;
  const wchar_t* expected;
};

class VersionFromRelease : public ::testing::TestWithParam<ReleaseCase> {};

TEST_P(VersionFromRelease, KeepsTheLeadingNumbers) {
  EXPECT_EQ(std::wstring(GetParam().expected), VersionTextFromRelease(GetParam().release)) << GetParam().release;
}

INSTANTIATE_TEST_SUITE_P(Table, VersionFromRelease,
                         ::testing::Values(ReleaseCase{"6.1.0-18-amd64", L"6.1.0"},
                                           ReleaseCase{"6.18.44-fc-v1607", L"6.18.44"},
                                           ReleaseCase{"5.15.0", L"5.15.0"}, ReleaseCase{"6.1.0.7", L"6.1.0"},
                                           ReleaseCase{"5.15", L"5.15.0"}, ReleaseCase{"6-rc1", L"6.0.0"},
                                           ReleaseCase{"4.19.", L"4.19.0"}, ReleaseCase{"abc", L""},
                                           ReleaseCase{"", L""}, ReleaseCase{"-6.1", L""}));

TEST(MachineFacts, WindowsVersionTextIsThreeNumbers) {
  const std::string text = plat::WideToUtf8(GetWindowsVersionText());
  EXPECT_TRUE(std::regex_match(text, std::regex(R"(\d+\.\d+\.\d+)"))) << text;
  // std::stoi stops at the first dot, so this compares the major number alone.
  EXPECT_EQ(std::stoi(text), GetWindowsMajorVersion());
}

TEST(GetIEVersion, ReadsTheValueOrDash) {
  qevtest::Sandbox box;
  // Without the registry value the result is "-"; a 64-character value comes back cut to its first
  // 50.
  EXPECT_EQ(L"-", GetIEVersion());
  const std::wstring key = L"Software\\Microsoft\\Internet Explorer";
  Registry::WriteString(Hive::LocalMachine, RegView::Default, key, L"Version", L"9.11.19041.0");
  EXPECT_EQ(L"9.11.19041.0", GetIEVersion());
  Registry::WriteString(Hive::LocalMachine, RegView::Default, key, L"Version", std::wstring(64, L'9'));
  EXPECT_EQ(std::wstring(50, L'9'), GetIEVersion());
}

TEST(GetFileVersion, ReadsTheVersionResource) {
  qevtest::Sandbox box;
  box.WriteFile("/in/prog", "#!/bin/sh\nexit 0\n");
  ASSERT_TRUE(plat::CreateFolderTree(box.Path("/out/")));
  std::string error;
  // Writes a copy of the script carrying a VERSION resource of 1, which GetFileVersion reads back.
  ASSERT_TRUE(plat::ResourceBundle::Write(box.Path("/in/prog"), {{"VERSION", 1, "4.5.14.2"}}, box.Path("/out/prog"),
                                          error))
      << error;
  // Seeded with "stale" to show the out value is overwritten on success and reset to empty on
  // failure.
  std::wstring version = L"stale";
  EXPECT_TRUE(GetFileVersion(box.Path("/out/prog"), version));
  EXPECT_EQ(L"4.5.14.2", version);

  // The original script carries no resource, so the call fails and empties the out value; a
  // missing file also fails.
  EXPECT_FALSE(GetFileVersion(box.Path("/in/prog"), version));
  EXPECT_EQ(L"", version);
  EXPECT_FALSE(GetFileVersion(box.Path("/missing"), version));
}

TEST(OwnProgram, PathNameAndVersion) {
  EXPECT_EQ("test_system", GetOwnFileName());
  // The last 12 characters are "/" plus the 11-letter binary name, so the path ends in that file.
  EXPECT_EQ("/test_system", GetOwnPath().substr(GetOwnPath().size() - 12));

  plat::ResourceBundle bundle;
  bundle.Add({"VERSION", 1, "1.2.3.4"});
  // The injected bundle replaces the program's own resources; nullptr at the end restores normal
  // lookup so later tests are unaffected.
  plat::ResourceBundle::SetOwnForTesting(&bundle);
  EXPECT_EQ(L"1.2.3.4", GetOwnVersion());
  plat::ResourceBundle empty;
  plat::ResourceBundle::SetOwnForTesting(&empty);
  EXPECT_EQ(L"", GetOwnVersion());
  plat::ResourceBundle::SetOwnForTesting(nullptr);
}

TEST(GetProgramFilesFolders, BothAreTheSandboxOpt) {
  qevtest::Sandbox box;
  // Both out values start with junk to show each is overwritten, and both resolve to the Sandbox's
  // /opt/.
  std::string p32 = "x", p64 = "y";
  EXPECT_TRUE(GetProgramFilesFolders(p32, p64));
  EXPECT_EQ(box.Path("/opt/"), p32);
  EXPECT_EQ(box.Path("/opt/"), p64);
}

struct SystemFolderCase {
  const char* path;  // inside the sandbox unless it starts with '!'
  bool expected;
};

class IsInSystemFolderTable : public ::testing::TestWithParam<SystemFolderCase> {};

TEST_P(IsInSystemFolderTable, Classifies) {
  qevtest::Sandbox box;
  // Declares /mnt/d inside the Sandbox as a second drive, so paths on it count as another drive's.
  box.WriteFile("/etc/drives", box.Path("/mnt/d") + "\n");
  const std::string p = GetParam().path;
  // An empty path passes through unchanged; a leading '!' means the rest is used as a real
  // absolute path.
  const std::string path = p.empty() ? p : (p[0] == '!' ? p.substr(1) : box.Path(p));
  EXPECT_EQ(GetParam().expected, IsInSystemFolder(path)) << path;
}

// System folders are matched by whole path components and case: /usr and /opt/... count, while
// /usrlocal, /optional, /USR/bin, "/", the same names on the second drive, and real-machine paths
// do not.
INSTANTIATE_TEST_SUITE_P(
    Table, IsInSystemFolderTable,
    ::testing::Values(SystemFolderCase{"/usr/bin/tool", true}, SystemFolderCase{"/usr", true},
                      SystemFolderCase{"/usr/", true}, SystemFolderCase{"/etc/qev/", true},
                      SystemFolderCase{"/bin", true}, SystemFolderCase{"/sbin/x", true},
                      SystemFolderCase{"/lib/x86_64/", true}, SystemFolderCase{"/boot/efi", true},
                      // the system drive's Program Files
                      SystemFolderCase{"/opt", true}, SystemFolderCase{"/opt/Tessaro/", true},
                      // another drive's Program Files, look-alikes, folders merely containing a name
                      SystemFolderCase{"/mnt/d/opt/Tessaro/", false}, SystemFolderCase{"/mnt/d/usr/", false},
                      SystemFolderCase{"/home/al/usr/x", false}, SystemFolderCase{"/usrlocal/", false},
                      SystemFolderCase{"/optional", false}, SystemFolderCase{"/var/lib/Tessaro/", false},
                      SystemFolderCase{"/", false}, SystemFolderCase{"/USR/bin", false},
                      // the real machine's folders are not the sandbox's
                      SystemFolderCase{"!/usr/bin", false}, SystemFolderCase{"", false}));

TEST(IsFolderWritable, WritableFolderLeavesNoProbeBehind) {
  qevtest::Sandbox box;
  const std::string folder = box.Path("/data");
  ASSERT_TRUE(plat::CreateFolderTree(folder + "/"));
  // Both with and without a trailing slash, the probe file is removed afterwards and the folder
  // stays empty.
  EXPECT_TRUE(IsFolderWritable(folder));
  EXPECT_TRUE(IsFolderWritable(folder + "/"));
  EXPECT_FALSE(fs::exists(folder + "/qev.tmp"));
  EXPECT_TRUE(fs::is_empty(folder));
}

// Pre-placed qev.tmp files and symlinks with probe-like names must stay as they are: the linked
// file keeps its content, the dangling link's target is never created, and only the three planted
// entries remain.
TEST(IsFolderWritable, PlantedLinksAndFilesAreNeitherFollowedNorTouched) {
  qevtest::Sandbox box;
  const std::string folder = box.Path("/data/");
  ASSERT_TRUE(plat::CreateFolderTree(folder));
  box.WriteFile("/victim", "precious");
  box.WriteFile("/data/qev.tmp", "an existing probe name");
  fs::create_symlink(box.Path("/victim"), folder + "qev.tmpAAAAAA");
  fs::create_symlink(box.Path("/nowhere"), folder + "qev.tmpdangle");
  EXPECT_TRUE(IsFolderWritable(folder));
  EXPECT_EQ(box.ReadFile("/victim"), "precious");
  EXPECT_EQ(box.ReadFile("/data/qev.tmp"), "an existing probe name");
  EXPECT_TRUE(fs::is_symlink(folder + "qev.tmpAAAAAA"));
  EXPECT_FALSE(fs::exists(box.Path("/nowhere")));
  size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(folder)) ++entries;
  EXPECT_EQ(entries, 3u);  // nothing of the probe left behind
}

TEST(IsFolderWritable, FalseWhereNoFileCanBeCreated) {
  qevtest::Sandbox box;
  // An empty path, a missing folder, a plain file, or a path below a plain file all give false.
  EXPECT_FALSE(IsFolderWritable(""));
  EXPECT_FALSE(IsFolderWritable(box.Path("/missing/")));
  box.WriteFile("/plain", "x");
  EXPECT_FALSE(IsFolderWritable(box.Path("/plain/")));
  EXPECT_FALSE(IsFolderWritable(box.Path("/plain/sub/")));
}

TEST(IsFolderWritable, FalseForReadOnlyFolder) {
  qevtest::Sandbox box;
  const std::string folder = box.Path("/ro/");
  ASSERT_TRUE(plat::CreateFolderTree(folder));
  ASSERT_EQ(0, chmod(folder.c_str(), 0555));
  // Root writes through the mode bits; a read-only drive holds it back as well.
  std::optional<qevtest::PrivateMount> drive;
  // Root ignores the 0555 mode, so the folder is covered with a read-only private mount; if
  // mounting fails the test is skipped, since a root run could not show false.
  if (geteuid() == 0) {
    drive.emplace(folder, MS_RDONLY, "size=64k");
    if (!drive->Mounted()) GTEST_SKIP() << "root writes into read-only folders, and " << drive->Why();
  }
  EXPECT_FALSE(IsFolderWritable(folder));
  // Unmounting before chmod makes the mode change reach the Sandbox folder itself, not the mount.
  drive.reset();
  chmod(folder.c_str(), 0755);
}

TEST(Drives, FixedDrivesAndFreeSpace) {
  qevtest::Sandbox box;
  ASSERT_TRUE(plat::CreateFolderTree(box.Path("/mnt/d/")));
  box.WriteFile("/etc/drives", box.Path("/mnt/d") + "\n");
  // The Sandbox root comes first, then each folder listed in /etc/drives, each with a trailing
  // slash.
  const std::vector<std::string> expected = {box.Root() + "/", box.Path("/mnt/d/")};
  EXPECT_EQ(expected, ListFixedDrives());
  EXPECT_GT(GetDiskFreeBytes(box.Root()), 0u);
  // A missing folder and an empty path report 0 free bytes rather than failing.
  EXPECT_EQ(0u, GetDiskFreeBytes(box.Path("/missing/")));
  EXPECT_EQ(0u, GetDiskFreeBytes(""));
}

TEST(BrandFolders, AreCreatedInTheSandbox) {
  qevtest::Sandbox box;
  // Data folders go under /var/lib/<brand>/ and temp folders under /tmp/<brand>/, are created on
  // demand, and an empty brand falls back to the default name.
  EXPECT_EQ(box.Path("/var/lib/Tessaro/"), GetBrandDataFolder(L"Tessaro"));
  EXPECT_TRUE(fs::is_directory(box.Path("/var/lib/Tessaro/")));
  EXPECT_EQ(box.Path("/var/lib/Corvane/"), GetBrandDataFolder(L""));
  EXPECT_TRUE(fs::is_directory(box.Path("/var/lib/Corvane/")));
  EXPECT_EQ(box.Path("/tmp/Tessaro/"), GetBrandTempFolder(L"Tessaro"));
  EXPECT_TRUE(fs::is_directory(box.Path("/tmp/Tessaro/")));
  EXPECT_EQ(box.Path("/tmp/Corvane/"), GetBrandTempFolder(L""));
  // A second call finds the folder in place.
  EXPECT_EQ(box.Path("/tmp/Tessaro/"), GetBrandTempFolder(L"Tessaro"));
}

TEST(BrandFolders, ABrandThatIsNoFolderNameStaysUnderItsBase) {
  qevtest::Sandbox box;
  // A brand that is not a single plain folder name ("..", paths with either slash, ".") falls back
  // to the default folder, and nothing is created outside it.
  for (const wchar_t* brand : {L"..", L"../../escaped", L"a/b", L"a\\b", L"."}) {
    EXPECT_EQ(box.Path("/var/lib/Corvane/"), GetBrandDataFolder(brand));
    EXPECT_EQ(box.Path("/tmp/Corvane/"), GetBrandTempFolder(brand));
  }
  EXPECT_FALSE(fs::exists(box.Path("/escaped")));
  EXPECT_FALSE(fs::exists(box.Root() + "/../escaped"));
  EXPECT_FALSE(fs::exists(box.Path("/var/lib/a")));
}

TEST(BrandFolders, UserLocalAppDataIsInTheSandbox) {
  qevtest::Sandbox box;
  const std::string folder = GetUserLocalAppData();
  // rfind at position 0 is a starts-with test: the folder must lie inside the Sandbox root and end
  // with '/'.
  EXPECT_EQ(0u, folder.rfind(box.Root() + "/", 0)) << folder;
  EXPECT_EQ('/', folder.back());
}

const std::wstring kCompanionKey = L"Software\\Corvane\\Corvane Orbix";

TEST(Companion, MissingWhenNothingNamesAnExistingFile) {
  qevtest::Sandbox box;
  EXPECT_EQ("", GetCompanionInstallName());
  EXPECT_FALSE(IsCompanionInstalled());
  // A recorded path that does not exist, and then one that is a folder, both leave the companion
  // reported as missing.
  Registry::WriteString(Hive::LocalMachine, RegView::View64, kCompanionKey, L"InstallName",
                        plat::Utf8ToWide(box.Path("/opt/orbix/orbix")));
  EXPECT_FALSE(IsCompanionInstalled());
  box.WriteFile("/opt/orbix/orbix/keep", "");  // a folder is not the program
  EXPECT_FALSE(IsCompanionInstalled());
}

TEST(Companion, SixtyFourBitViewFirstThenThirtyTwo) {
  qevtest::Sandbox box;
  box.WriteFile("/opt/a/orbix", "a");
  box.WriteFile("/opt/b/orbix", "b");
  // The 64-bit view's path is missing, so the 32-bit view's existing file wins; once the 64-bit
  // view names an existing file, it is preferred.
  Registry::WriteString(Hive::LocalMachine, RegView::View64, kCompanionKey, L"InstallName",
                        plat::Utf8ToWide(box.Path("/opt/gone/orbix")));
  Registry::WriteString(Hive::LocalMachine, RegView::View32, kCompanionKey, L"InstallName",
                        plat::Utf8ToWide(box.Path("/opt/b/orbix")));
  EXPECT_EQ(box.Path("/opt/b/orbix"), GetCompanionInstallName());
  EXPECT_TRUE(IsCompanionInstalled());
  Registry::WriteString(Hive::LocalMachine, RegView::View64, kCompanionKey, L"InstallName",
                        plat::Utf8ToWide(box.Path("/opt/a/orbix")));
  EXPECT_EQ(box.Path("/opt/a/orbix"), GetCompanionInstallName());
}

TEST(SetCompatLayer, WritesBothViewsCutAtFifty) {
  qevtest::Sandbox box;
  const std::wstring key = L"Software\\Microsoft\\Windows NT\\CurrentVersion\\AppCompatFlags\\Layers";
  const std::string program = box.Path("/var/lib/Tessaro/setup x64.exe");
  // 21 characters of layers plus 40 X's make 61, so the stored value is its first 50, under a
  // value named after the program's path in both views.
  const std::wstring layers = L"~ RUNASADMIN WIN7RTM " + std::wstring(40, L'X');
  EXPECT_TRUE(SetCompatLayer(program, layers));
  for (RegView view : {RegView::View64, RegView::View32}) {
    EXPECT_EQ(layers.substr(0, 50),
              Registry::ReadString(Hive::LocalMachine, view, key, plat::Utf8ToWide(program)).value_or(L"<missing>"));
  }
  // A second call replaces the earlier value.
  EXPECT_TRUE(SetCompatLayer(program, L"WIN7RTM"));
  EXPECT_EQ(L"WIN7RTM", Registry::ReadString(Hive::LocalMachine, RegView::View32, key, plat::Utf8ToWide(program))
                            .value_or(L"<missing>"));
}

TEST(UserDword, ZeroWhenMissingElseStored) {
  qevtest::Sandbox box;
  const std::wstring key = L"Software\\Tessaro\\State";
  EXPECT_EQ(0u, ReadUserDword(key, L"Runs"));
  EXPECT_TRUE(WriteUserDword(key, L"Runs", 7));
  EXPECT_EQ(7u, ReadUserDword(key, L"Runs"));
  // The full unsigned 32-bit range round-trips, and a missing value reads as 0.
  EXPECT_TRUE(WriteUserDword(key, L"Runs", 0xFFFFFFFFu));
  EXPECT_EQ(0xFFFFFFFFu, ReadUserDword(key, L"Runs"));
  // User values are not stored under the local-machine hive.
  EXPECT_FALSE(Registry::ReadDword(Hive::LocalMachine, RegView::Default, key, L"Runs").has_value());
}

const std::wstring kBrenox = L"Software\\Brenox";

TEST(Brenox, ReadingCreatesTheKeyInTheThirtyTwoBitView) {
  qevtest::Sandbox box;
  // Reading an absent key gives "" and creates the key in the 32-bit view only.
  EXPECT_EQ(L"", ReadBrenoxDefault());
  EXPECT_TRUE(Registry::KeyExists(Hive::LocalMachine, RegView::View32, kBrenox));
  EXPECT_FALSE(Registry::KeyExists(Hive::LocalMachine, RegView::View64, kBrenox));
}

TEST(Brenox, FirstChannelBecomesTheDefaultLaterOnesOnlyTheirName) {
  qevtest::Sandbox box;
  // Only the first channel written becomes the default value; later calls update just their own
  // named value, in the 32-bit view only.
  EXPECT_TRUE(SetBrenoxValue(L"app-1", L"chan-a"));
  EXPECT_EQ(L"chan-a", ReadBrenoxDefault());
  EXPECT_TRUE(SetBrenoxValue(L"app-2", L"chan-b"));
  EXPECT_TRUE(SetBrenoxValue(L"app-1", L"chan-c"));
  EXPECT_EQ(L"chan-a", ReadBrenoxDefault());
  auto named = [](const wchar_t* name) {
    return Registry::ReadString(Hive::LocalMachine, RegView::View32, kBrenox, name).value_or(L"<missing>");
  };
  EXPECT_EQ(L"chan-c", named(L"app-1"));
  EXPECT_EQ(L"chan-b", named(L"app-2"));
  EXPECT_FALSE(Registry::ReadString(Hive::LocalMachine, RegView::View64, kBrenox, L"app-1").has_value());
}

TEST(Brenox, AnEmptyDefaultIsPresentAndKept) {
  qevtest::Sandbox box;
  // A default that exists but is empty counts as set, so the first channel does not replace it.
  Registry::WriteString(Hive::LocalMachine, RegView::View32, kBrenox, L"", L"");
  EXPECT_TRUE(SetBrenoxValue(L"app-1", L"chan-a"));
  EXPECT_EQ(L"", ReadBrenoxDefault());
}

TEST(Brenox, DefaultIsCutAtFifty) {
  qevtest::Sandbox box;
  // An 80-character channel is stored as the default cut to 50 characters.
  SetBrenoxValue(L"app-1", std::wstring(80, L'c'));
  EXPECT_EQ(std::wstring(50, L'c'), ReadBrenoxDefault());
}

TEST(RunHidden, TrueOnlyForExitCodeZero) {
  qevtest::Sandbox box;
  // Both wide and narrow command lines are accepted; a shell exit code of 3, a missing program and
  // an empty line all give false.
  EXPECT_TRUE(RunHidden(std::wstring(L"/bin/true")));
  EXPECT_FALSE(RunHidden(std::wstring(L"/bin/false")));
  EXPECT_TRUE(RunHidden(std::string("/bin/sh -c \"exit 0\"")));
  EXPECT_FALSE(RunHidden(std::string("/bin/sh -c \"exit 3\"")));
  EXPECT_FALSE(RunHidden(box.Path("/no/such/program")));
  EXPECT_FALSE(RunHidden(std::wstring()));
}

TEST(RunHidden, ProgramThatNeverEndsIsTerminatedAtTheLimit) {
  qevtest::Sandbox box;
  const std::string pidFile = box.Path("/pid");
  // The shell records its own pid and then execs sleep in place, so the recorded pid is the
  // process the limit must end.
  const std::string cmd = "/bin/sh -c \"echo $$ > '" + pidFile + "'; exec sleep 1000\"";
  // 300 is the time limit passed to RunHidden; running out of it counts as failure.
  EXPECT_FALSE(RunHidden(cmd, 300));
  const std::string text = box.ReadFile("/pid");
  ASSERT_FALSE(text.empty());
  const pid_t pid = static_cast<pid_t>(std::stol(text));
  ASSERT_GT(pid, 0);
  // Terminated and reaped: the id no longer names a process of ours.
  EXPECT_EQ(-1, kill(pid, 0));
  EXPECT_EQ(ESRCH, errno);
}

}  // namespace
