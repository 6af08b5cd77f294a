/*
 * Tests desktop-folder lookup and the installer's desktop entry inside a fresh Sandbox as user
 * alice, whose home lies under the sandbox root. DesktopTest fixes that user and clears
 * XDG_DESKTOP_DIR. The user-dirs parser is tested as a table outside the sandbox, and
 * InstallerShortcutText is tested for its quoting. InstallerShortcutTest creates the desktop
 * folder first, then checks that entries are created, replaced, refused and deleted.
 */
#include "system/InstallerShortcut.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <optional>

#include "platform/DesktopFolder.h"
#include "platform/Folders.h"
#include "support/Sandbox.h"
#include "support/ScopedEnv.h"

namespace {

using EnvVar = qevtest::ScopedEnv;

// The desktop of user "alice" in a fresh sandbox.
class DesktopTest : public ::testing::Test {
 protected:
  qevtest::Sandbox box;
  EnvVar user{"SUDO_USER", "alice"};
  EnvVar xdg{"XDG_DESKTOP_DIR", nullptr};
  // Declared after box, so it is built from an existing sandbox root. The trailing slash matches
  // the form in which UserDesktopFolder reports folders.
  std::string desktop = box.Path("/home/alice/Desktop/");
};

TEST_F(DesktopTest, FolderDefaultsToDesktopInTheUsersHome) { EXPECT_EQ(desktop, plat::UserDesktopFolder()); }

// Only the XDG_DESKTOP_DIR line counts, and $HOME in it means alice's home inside the sandbox.
TEST_F(DesktopTest, FolderFromTheUsersDirsFile) {
  box.WriteFile("/home/alice/.config/user-dirs.dirs", "# written by xdg-user-dirs-update\n"
                                                      "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n"
                                                      "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n");
  EXPECT_EQ(box.Path("/home/alice/Schreibtisch/"), plat::UserDesktopFolder());
}

// A set variable wins over the dirs file, and its absolute path is placed under the sandbox root.
TEST_F(DesktopTest, EnvironmentComesFirstAndStaysInTheSandbox) {
  box.WriteFile("/home/alice/.config/user-dirs.dirs", "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n");
  {
    EnvVar set{"XDG_DESKTOP_DIR", "/srv/desk"};
    EXPECT_EQ(box.Path("/srv/desk/"), plat::UserDesktopFolder());
  }
  {
    EnvVar relative{"XDG_DESKTOP_DIR", "desk"};  // no base to resolve it against: ignored
    EXPECT_EQ(box.Path("/home/alice/Schreibtisch/"), plat::UserDesktopFolder());
  }
}

struct UserDirsCase {
  const char* text;
  const char* expected;  // relative to home "/h/"; "" for none
};

class UserDirsTable : public ::testing::TestWithParam<UserDirsCase> {};

TEST_P(UserDirsTable, ReadsTheDesktopEntry) {
  // With no sandbox root, the result is compared as a bare path built on the given home /h/.
  EnvVar noSandbox{"QEV_SYSROOT", nullptr};
  EXPECT_EQ(std::string(GetParam().expected), plat::DesktopFromUserDirs(GetParam().text, "/h/")) << GetParam().text;
}

// For example, two entries give the last one, b; an escaped quote around Desk loses its backslash;
// $HOMEX is not $HOME; and an unquoted or relative value gives none.
INSTANTIATE_TEST_SUITE_P(
    Table, UserDirsTable,
    ::testing::Values(UserDirsCase{"XDG_DESKTOP_DIR=\"$HOME/Desktop\"", "/h/Desktop/"},
                      UserDirsCase{"  XDG_DESKTOP_DIR = \"/data/desk/\"  \r\n", "/data/desk/"},
                      UserDirsCase{"XDG_DESKTOP_DIR=\"$HOME\"", "/h/"},
                      UserDirsCase{"XDG_DESKTOP_DIR=\"$HOME/My \\\"Desk\\\"\"", "/h/My \"Desk\"/"},
                      UserDirsCase{"XDG_DESKTOP_DIR=\"$HOME/a\"\nXDG_DESKTOP_DIR=\"$HOME/b\"", "/h/b/"},
                      UserDirsCase{"# XDG_DESKTOP_DIR=\"$HOME/a\"", ""},
                      UserDirsCase{"XDG_DESKTOP_DIR=$HOME/unquoted", ""},
                      UserDirsCase{"XDG_DESKTOP_DIR=\"relative\"", ""},
                      UserDirsCase{"XDG_DESKTOP_DIR=\"$HOMEX/a\"", ""},
                      UserDirsCase{"XDG_DESKTOP_DIRS=\"$HOME/a\"", ""},
                      UserDirsCase{"XDG_MUSIC_DIR=\"$HOME/Music\"", ""}));

TEST(InstallerShortcutText, QuotesAndEscapesTheTarget) {
  EXPECT_EQ("[Desktop Entry]\n"
            "Type=Application\n"
            "Name=Lumen_setup\n"
            "Exec=\"/opt/dl/Lumen_setup\"\n"
            "Path=/opt/dl/\n"
            "Terminal=false\n",
            InstallerShortcutText("Lumen_setup", "/opt/dl/"));
  // Inside quotes '$' and '\' take a backslash, '%' is doubled; then every backslash of the
  // value is doubled once more.
  EXPECT_EQ("[Desktop Entry]\n"
            "Type=Application\n"
            "Name=set up%1\n"
            R"(Exec="/home/a b/\\$x\\\\y/set up%%1")"
            "\n"
            R"(Path=/home/a b/$x\\y/)"
            "\n"
            "Terminal=false\n",
            InstallerShortcutText("set up%1", "/home/a b/$x\\y/"));
  EXPECT_NE(std::string::npos, InstallerShortcutText("a\nb", "/t/").find("Name=a\\nb\n"));
  EXPECT_NE(std::string::npos, InstallerShortcutText(" lead", "/t/").find("Name=\\slead\n"));
  EXPECT_NE(std::string::npos, InstallerShortcutText("q\"`", "/t/").find(R"(Exec="/t/q\\"\\`")"));
}

class InstallerShortcutTest : public DesktopTest {
 protected:
  // The desktop must exist beforehand: a missing desktop is refused rather than created, as
  // RefusedWithoutADesktopOrAPlainName shows.
  void SetUp() override { ASSERT_TRUE(plat::CreateFolderTree(desktop)); }
  static mode_t ModeOf(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
  }
};

TEST_F(InstallerShortcutTest, CreatedExecutableWithItsText) {
  // Under umask 077 a mode taken from the umask would lose its group and other bits, so getting
  // 0755 shows the mode is set explicitly. The mask is restored before the ASSERT so that a
  // failure cannot leave it changed.
  const mode_t oldMask = umask(077);  // the executable bits must not depend on the umask
  const bool created = CreateInstallerShortcut("Lumen_setup", "/opt/dl/");
  umask(oldMask);
  ASSERT_TRUE(created);
  const std::string path = desktop + "Lumen_setup.desktop";
  // Cutting off the root prefix turns the absolute path back into the sandbox-relative form that
  // ReadFile takes.
  EXPECT_EQ(InstallerShortcutText("Lumen_setup", "/opt/dl/"), box.ReadFile(path.substr(box.Root().size())));
  EXPECT_EQ(0755u, ModeOf(path));
  // Nothing but the entry is left behind.
  EXPECT_EQ(std::vector<std::string>{"Lumen_setup.desktop"}, plat::ListPlainFiles(desktop));
}

TEST_F(InstallerShortcutTest, ReplacesAnOlderEntry) {
  box.WriteFile("/home/alice/Desktop/Lumen_setup.desktop", "old");
  ASSERT_TRUE(CreateInstallerShortcut("Lumen_setup", "/opt/new/"));
  EXPECT_EQ(InstallerShortcutText("Lumen_setup", "/opt/new/"),
            box.ReadFile("/home/alice/Desktop/Lumen_setup.desktop"));
}

// None of these refusals writes anything: the desktop stays empty, and ../escape does not land in
// alice's home.
TEST_F(InstallerShortcutTest, RefusedWithoutADesktopOrAPlainName) {
  EXPECT_FALSE(CreateInstallerShortcut("", "/opt/dl/"));
  EXPECT_FALSE(CreateInstallerShortcut("../escape", "/opt/dl/"));
  EXPECT_FALSE(CreateInstallerShortcut("Lumen_setup", ""));
  EXPECT_TRUE(plat::ListPlainFiles(desktop).empty());
  EXPECT_FALSE(plat::PathExists(box.Path("/home/alice/escape.desktop")));

  EnvVar elsewhere{"XDG_DESKTOP_DIR", "/no/such/desk"};
  EXPECT_FALSE(CreateInstallerShortcut("Lumen_setup", "/opt/dl/"));
  EXPECT_FALSE(plat::PathExists(box.Path("/no/such/desk")));  // never created
}

TEST_F(InstallerShortcutTest, DeleteRemovesOnlyTheOwnEntry) {
  // Only the entry named after this program's own file name is removed. The second call finds no
  // such entry and returns false.
  const std::string own = plat::OwnExeFileName();
  ASSERT_FALSE(own.empty());
  ASSERT_TRUE(CreateInstallerShortcut(own, "/opt/dl/"));
  ASSERT_TRUE(CreateInstallerShortcut("Other_setup", "/opt/dl/"));
  EXPECT_TRUE(DeleteInstallerShortcut());
  EXPECT_EQ(std::vector<std::string>{"Other_setup.desktop"}, plat::ListPlainFiles(desktop));
  EXPECT_FALSE(DeleteInstallerShortcut());  // nothing left to remove, and no complaint
}

}  // namespace
