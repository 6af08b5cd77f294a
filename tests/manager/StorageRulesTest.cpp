/*
 * Tests how the save folder for downloaded packages is chosen, moved and checked for space. The
 * fixture builds a sandbox machine whose root is the system drive, lists two more drives in the
 * sandbox's /etc/drives, and replaces the free-space query with a lookup in freeByDrive keyed by
 * drive root, so each case sets every drive's free bytes through Free. The tests cover: choosing a
 * drive by free space and existing folders, the storage modes and their log lines, moving the
 * folder when the package no longer fits, following the install drive, the space multipliers, and
 * refusing folders whose levels belong to another user.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>

#include "manager/DiskSpace.h"
#include "manager/ManagerFixture.h"
#include "manager/SaveFolder.h"
#include "manager/StorageRules.h"
#include "platform/Drives.h"
#include "platform/Folders.h"
#include "platform/TextConv.h"

namespace qevtest {
namespace {

// One GiB in bytes; every free-space figure and package size below is a multiple of it, with -1
// used to land one byte short.
constexpr uint64_t GB = 1024ull * 1024 * 1024;

// A sandbox machine with the system drive (the sandbox root) and two more fixed drives,
// each with the free space a case gives it.
class StorageRulesTest : public ManagerTest {
 protected:
  // Free bytes per drive root; a root that is missing from the map reports 0 through the query
  // installed in SetUp.
  std::map<std::string, uint64_t> freeByDrive;

  void SetUp() override {
    ManagerTest::SetUp();
    box.WriteFile("/d1/.keep", "");
    box.WriteFile("/d2/.keep", "");
    // Each extra drive gets its own line, and both folders were created just above so the drives
    // exist.
    box.WriteFile("/etc/drives", box.Path("/d1") + "\n" + box.Path("/d2") + "\n");
    // Every free-space lookup reduces the folder to its drive root and reads freeByDrive, so
    // results depend only on what the case set and never on the real disks.
    SetFreeBytesQueryForTesting([this](const std::string& folder) {
      const auto it = freeByDrive.find(plat::DriveRootOf(folder));
      return it == freeByDrive.end() ? uint64_t{0} : it->second;
    });
  }
  void TearDown() override {
    // Passing nullptr restores the real query, so later tests do not see this fixture's figures.
    SetFreeBytesQueryForTesting(nullptr);
    ManagerTest::TearDown();
  }
  std::string Sys() const { return box.Path("/"); }
  std::string D1() const { return box.Path("/d1/"); }
  std::string D2() const { return box.Path("/d2/"); }
  // Replaces the whole map, so each call sets all three drives together and leaves none from an
  // earlier case.
  void Free(uint64_t sys, uint64_t d1, uint64_t d2) { freeByDrive = {{Sys(), sys}, {D1(), d1}, {D2(), d2}}; }
};

TEST_F(StorageRulesTest, SaveFolderByExistingFoldersAndFreeSpace) {
  struct Case {
    const char* name;
    uint64_t sys, d1, d2;
    std::vector<std::string> existing;  // relative to the sandbox
    std::string expected;               // relative to the sandbox
  } cases[] = {
      {"largest free drive", 1 * GB, 5 * GB, 9 * GB, {}, "/d2/Corvane/Download/"},
      {"a tie goes to the earlier drive", 1 * GB, 9 * GB, 9 * GB, {}, "/d1/Corvane/Download/"},
      {"system drive largest: common documents", 9 * GB, 5 * GB, 1 * GB, {}, "/var/cache/Corvane/"},
      {"an existing folder wins over more space", 1 * GB, 2 * GB, 9 * GB, {"/d1/Corvane/Download/"},
       "/d1/Corvane/Download/"},
      {"an existing folder on the system drive is abandoned", 1 * GB, 2 * GB, 9 * GB, {"/Corvane/Download/"},
       "/d2/Corvane/Download/"},
  };
  // Each case first removes every brand folder an earlier case may have made, because an existing
  // folder changes the choice.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* dir : {"/d1/Corvane", "/d2/Corvane", "/Corvane", "/var/cache/Corvane"}) {
      std::filesystem::remove_all(box.Path(dir));
    }
    for (const std::string& dir : c.existing) box.WriteFile(dir + ".keep", "");
    Free(c.sys, c.d1, c.d2);
    // The second argument is false in every case. Traced: 1/5/9 GB picks d2; 9/9 on d1 and d2
    // picks d1; a largest system drive picks /var/cache; an existing d1 folder beats d2's 9 GB,
    // but an existing folder on the system drive is passed over for d2.
    EXPECT_EQ(GetSaveFolder(L"Corvane", false), box.Path(c.expected));
  }
}

TEST_F(StorageRulesTest, StorageModes) {
  struct Case {
    const wchar_t* mode;
    std::string installFolder;
    std::string blockWithFile;  // a file where the mode's folder would go
    std::string expected;       // "" : empty result
    const char* line;
  } cases[] = {
      {L"0", "", "", "", nullptr},
      {L"", "", "", "", nullptr},
      {L"1", "", "", "/d2/Corvane/Download/", "[INFO] InstallerStorageDict=1: use max free disk."},
      {L"2", "", "", "/Corvane/Download/", "[INFO] InstallerStorageDict: use folder=[SANDBOX/Corvane/Download/]."},
      {L"2", "", "/Corvane", "/d2/Corvane/Download/", "[WARN] InstallerStorageDict=2: fallback to default."},
      {L"3", "/d1/Apps/", "", "/d1/Corvane/Download/", "[INFO] InstallerStorageDict=3: prefer install path disk."},
      {L"3", "/nowhere/Apps/", "", "/d2/Corvane/Download/", "[WARN] InstallerStorageDict=3: fallback to default."},
      {L"7", "", "", "/d2/Corvane/Download/", "[WARN] InstallerStorageDict=7: fallback to default."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(plat::WideToUtf8(c.mode) + " " + c.installFolder);
    for (const char* dir : {"/d1/Corvane", "/d2/Corvane", "/Corvane"}) std::filesystem::remove_all(box.Path(dir));
    // A plain file where mode 2's folder would go keeps that folder from being made, and the case
    // expects the fallback to d2.
    if (!c.blockWithFile.empty()) box.WriteFile(c.blockWithFile, "");
    // d2 has the most room at 9 GB, so every fallback to the default lands in d2's download
    // folder.
    Free(1 * GB, 2 * GB, 9 * GB);
    // Install folders outside the sandbox are given as they are.
    const std::string install = c.installFolder.rfind("/d1", 0) == 0 ? box.Path(c.installFolder) : c.installFolder;
    // Modes "0" and "" give an empty result and check no log line, while an unknown mode such as
    // "7" falls back with a warning.
    const std::string got = StorageModeFolder(c.mode, L"Corvane", install);
    EXPECT_EQ(got, c.expected.empty() ? std::string() : box.Path(c.expected));
    if (c.line) {
      std::string line = c.line;
      const size_t at = line.find("SANDBOX/");
      // "SANDBOX/" is 8 characters long and is swapped for the sandbox root path, so the expected
      // line matches the folder that was logged.
      if (at != std::string::npos) line.replace(at, 8, box.Path("/"));
      EXPECT_TRUE(Logged(line)) << LogText();
    }
  }
}

TEST_F(StorageRulesTest, SaveFolderMovesWhenItsDiskIsTooSmall) {
  Free(1 * GB, 2 * GB, 9 * GB);
  Mgr().m_product.ProductBrand = L"Corvane";
  Mgr().m_vecTasks = {MakeTask(1, PT_PRODUCT), MakeTask(2, PT_DEPENDENT)};
  Mgr().m_strConfigFolder = D1() + "Corvane/Download/";
  // A 3 GB package does not fit d1's 2 GB, so UpdateSaveFolder moves the folder to d2 (9 GB) and
  // logs the old folder with its free bytes.
  Mgr().m_ullPackageSize = 3 * GB;
  Mgr().UpdateSaveFolder();
  EXPECT_EQ(Mgr().m_strConfigFolder, D2() + "Corvane/Download/");
  EXPECT_TRUE(Logged("[WARN] update save folder, dir=[" + D1() + "Corvane/Download/], disk_free_size=[" +
                     std::to_string(2 * GB) + "]"));
  // Every task's save folder follows the new folder, not only the product's.
  for (const DownTask& t : Mgr().m_vecTasks) EXPECT_EQ(plat::WideToUtf8(t.wstrSaveFolder), Mgr().m_strConfigFolder);

  Mgr().m_ullPackageSize = 1 * GB;  // fits: stays
  Mgr().UpdateSaveFolder();
  EXPECT_EQ(Mgr().m_strConfigFolder, D2() + "Corvane/Download/");
}

// Free is never called here, so freeByDrive stays empty and every drive reports 0 free bytes.
TEST_F(StorageRulesTest, InstallFolderModeFollowsTheChosenDrive) {
  Mgr().m_product.ProductBrand = L"Corvane";
  Mgr().m_product.InstallerStorageDirectory = L"3";
  Mgr().m_vecTasks = {MakeTask(1, PT_PRODUCT)};
  Mgr().m_strConfigFolder = D1() + "Corvane/Download/";
  struct Case {
    std::wstring installPath;
    std::string expected;
    std::string line;
  } cases[] = {
      {plat::Utf8ToWide(D1() + "Apps/"), D1() + "Corvane/Download/",
       "[INFO] UpdateInstallerStorageFolder: folder unchanged=[" + D1() + "Corvane/Download/]."},
      {L"/nowhere/Apps/", D1() + "Corvane/Download/",
       "[WARN] UpdateInstallerStorageFolder: disk=[/nowhere/Apps/] not exist, skip."},
      {plat::Utf8ToWide(D2() + "Apps/"), D2() + "Corvane/Download/",
       "[INFO] UpdateInstallerStorageFolder: old=[" + D1() + "Corvane/Download/], new=[" + D2() + "Corvane/Download/]."},
  };
  // The cases share one manager and run in order, so each starts from the folder the last one
  // left: d1 stays, the unknown drive is skipped, then d1 moves to d2.
  for (const Case& c : cases) {
    Mgr().m_runConfig.InstallPath = c.installPath;
    Mgr().UpdateInstallerStorageFolder();
    EXPECT_EQ(Mgr().m_strConfigFolder, c.expected);
    EXPECT_TRUE(Logged(c.line)) << c.line << "\n" << LogText();
  }
  // The task's save folder follows the last move.
  EXPECT_EQ(plat::WideToUtf8(Mgr().m_vecTasks[0].wstrSaveFolder), D2() + "Corvane/Download/");
  // Under mode 1 an install path on d1 no longer pulls the folder back from d2.
  Mgr().m_product.InstallerStorageDirectory = L"1";
  Mgr().m_runConfig.InstallPath = plat::Utf8ToWide(D1() + "Apps/");
  Mgr().UpdateInstallerStorageFolder();
  EXPECT_EQ(Mgr().m_strConfigFolder, D2() + "Corvane/Download/");
}

TEST_F(StorageRulesTest, SpaceChecks) {
  Mgr().m_strConfigFolder = D1() + "Corvane/Download/";
  struct Case {
    uint64_t package;
    uint64_t freeD1, freeD2;
    std::string folder;
    bool withInstall;
    bool ok;
  } cases[] = {
      {1 * GB, 1 * GB, 0, D1(), false, true},
      {1 * GB, 1 * GB - 1, 0, D1(), false, false},
      {1 * GB, 5 * GB, 0, D1() + "Apps/", true, true},  // package and install on one drive: 5 x
      {1 * GB, 5 * GB - 1, 0, D1() + "Apps/", true, false},
      {1 * GB, 0, 4 * GB, D2() + "Apps/", true, true},  // another drive: 4 x
      {1 * GB, 0, 4 * GB - 1, D2() + "Apps/", true, false},
      {0, 0, 0, D2() + "Apps/", true, true},  // size not learned
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder + (c.withInstall ? " with install" : ""));
    // The system drive gets 0 so that only d1 and d2 matter.
    Free(0, c.freeD1, c.freeD2);
    Mgr().m_ullPackageSize = c.package;
    EXPECT_EQ(Mgr().CheckSpace(c.folder, c.withInstall), c.ok);
  }
  // Only the last failing case is checked in the log: 4 GB - 1 free against a 4 x 1 GB estimate.
  EXPECT_TRUE(Logged("[WARN] check install space size failed! dir=[" + D2() + "Apps/], free=[" +
                     std::to_string(4 * GB - 1) + "], estimate=[" + std::to_string(4 * GB) + "]"));
}

// The install folder of a first install does not exist yet: its space is its parent volume's,
// not "no space" (which asked every new user to clean the disk).
TEST_F(StorageRulesTest, AFolderStillToBeMadeHasItsParentVolumesSpace) {
  // Restores the real query, so the sandbox's own filesystem supplies the figures.
  SetFreeBytesQueryForTesting(nullptr);
  Mgr().m_strConfigFolder = D1() + "Corvane/Download/";
  // 4096 bytes is small enough that any real volume with free space passes, even with the install
  // multiplier.
  Mgr().m_ullPackageSize = 4096;
  const std::string folder = D2() + "opt/Corvane/Corvane Lumen/";
  ASSERT_FALSE(plat::PathExists(folder));
  EXPECT_GT(FolderFreeBytes(folder), 0u);
  EXPECT_TRUE(Mgr().CheckSpace(folder, true));
  // An empty path reports 0 free bytes.
  EXPECT_EQ(FolderFreeBytes(""), 0u);
}

// Another user who plants a level of the package folder (writable by all, theirs, or a link
// to a folder of theirs) or owns a drive's root never gets the package: the folder chosen is
// one whose every level is root's alone, and nothing is created under the planted level.
TEST_F(StorageRulesTest, PlantedLevelsAndForeignDrivesNeverHoldThePackage) {
  const struct {
    const char* name;
    const char* level;  // below d1; "" plants nothing; "." is the drive root itself
    const char* how;    // "mode 0777", "owner", "link"
  } cases[] = {
      {"sound drive", "", ""},
      {"brand folder writable by all", "Corvane", "mode 0777"},
      {"brand folder of another user", "Corvane", "owner"},
      {"brand folder a link to theirs", "Corvane", "link"},
      {"download folder writable by all", "Corvane/Download", "mode 0777"},
      {"download folder of another user", "Corvane/Download", "owner"},
      {"download folder a link to theirs", "Corvane/Download", "link"},
      {"drive root of another user", ".", "owner"},
      {"drive root writable by all", ".", "mode 0777"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case rebuilds d1, the other user's folder and /var from scratch, so nothing planted
    // survives into the next case.
    std::filesystem::remove_all(box.Path("/d1"));
    std::filesystem::remove_all(box.Path("/theirs"));
    std::filesystem::remove_all(box.Path("/var"));
    box.WriteFile("/d1/.keep", "");
    box.WriteFile("/theirs/.keep", "");
    // /theirs is handed to uid and gid 65534 and gives link cases a target that the test's own
    // user does not own.
    ASSERT_EQ(::chown(box.Path("/theirs").c_str(), 65534, 65534), 0);
    // "." means d1's root itself; any other level gets a trailing slash, so level always ends in
    // '/'.
    const std::string level = std::string(c.level) == "." ? D1() : D1() + c.level + "/";
    const std::string how = c.how;
    // Drive-root cases only change the mode or owner of a root that already exists, so nothing is
    // created for them.
    if (!how.empty() && std::string(c.level) != ".") {
      if (how == "link") {
        std::filesystem::create_directories(std::filesystem::path(level).parent_path().parent_path());
        // The trailing slash is dropped so the link takes the level's own name and points to
        // /theirs; the level's parent is created first (d1 for Corvane, d1/Corvane for Download).
        ASSERT_EQ(::symlink(box.Path("/theirs").c_str(), level.substr(0, level.size() - 1).c_str()), 0);
      } else {
        std::filesystem::create_directories(level);
      }
    }
    if (how == "mode 0777") {
      ASSERT_EQ(::chmod(level.c_str(), 0777), 0);
    } else if (how == "owner") {
      ASSERT_EQ(::chown(level.c_str(), 65534, 65534), 0);
    }
    // d1 has the most room, so a sound d1 would be picked; any other pick shows the planted level
    // was refused.
    Free(1 * GB, 9 * GB, 2 * GB);  // d1 has the most room

    // Both values of GetSaveFolder's second argument must give a folder that passes
    // IsPackageFolder.
    for (const bool reuse : {false, true}) {
      const std::string folder = GetSaveFolder(L"Corvane", !reuse);
      EXPECT_TRUE(IsPackageFolder(folder)) << folder;
      if (how.empty()) {
        EXPECT_EQ(folder, D1() + "Corvane/Download/");
      } else {
        // With a planted level the folder may lie neither under that level nor anywhere else on
        // d1.
        EXPECT_NE(folder.compare(0, level.size(), level), 0) << folder;
        EXPECT_NE(folder.compare(0, D1().size(), D1()), 0) << folder;
      }
    }
    // /theirs holds at most its own .keep file, and no Download folder was made through a link.
    EXPECT_TRUE(std::filesystem::is_empty(box.Path("/theirs")) ||
                std::filesystem::exists(box.Path("/theirs/.keep")));
    EXPECT_FALSE(std::filesystem::exists(box.Path("/theirs/Download")));
  }
  EXPECT_FALSE(plat::IsStorageFileSystem("vfat"));
  EXPECT_FALSE(plat::IsStorageFileSystem("exfat"));
  EXPECT_FALSE(plat::IsStorageFileSystem("ntfs3"));
  EXPECT_FALSE(plat::IsStorageFileSystem("fuseblk"));
  EXPECT_FALSE(plat::IsStorageFileSystem("fuse.sshfs"));
  EXPECT_TRUE(plat::IsStorageFileSystem("ext4"));
  EXPECT_TRUE(plat::IsStorageFileSystem("btrfs"));
}

}  // namespace
}  // namespace qevtest
