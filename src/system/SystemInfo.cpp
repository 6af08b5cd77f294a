/*
 * Answers questions about the machine from uname, the platform layer and the registry store, and
 * makes a few small registry writes. Version texts come from the kernel release through
 * VersionTextFromRelease. Brand folders are built under a base by BrandFolderUnder and created
 * along the way. The RunHidden overloads feed into one another: wide text becomes UTF-8, UTF-8 is
 * split into arguments, and only the argument form clamps the timeout and starts the program.
 */
#include "system/SystemInfo.h"

#include <fcntl.h>
#include <sys/utsname.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include "platform/Drives.h"
#include "platform/Folders.h"
#include "platform/Process.h"
#include "platform/ResourceBundle.h"
#include "platform/TextConv.h"

namespace {

using plat::Hive;
using plat::Registry;
using plat::RegView;

// Upper limit, in characters, for the registry texts that GetIEVersion, ReadBrenoxDefault and
// SetCompatLayer hand out or store.
constexpr size_t kMaxShortText = 50;

std::wstring Cut(std::wstring text, size_t max) {
  // Keeps the first max characters; a shorter text comes back unchanged.
  if (text.size() > max) text.resize(max);
  return text;
}

// A brand that is no safe folder name counts as none, so the folder stays under its base.
std::string BrandName(const std::wstring& brand) {
  return plat::IsSafePathComponent(brand) ? plat::WideToUtf8(brand) : std::string("Corvane");
}

// base (ending with '/') + brand + '/', created when missing.
std::string BrandFolderUnder(const std::string& base, const std::wstring& brand) {
  const std::string folder = plat::WithTrailingSlash(base) + BrandName(brand) + "/";
  plat::CreateFolderTree(folder);
  return folder;
}

std::string Release() {
  utsname u{};
  // A failed uname gives an empty text, which VersionTextFromRelease turns into an empty version.
  if (uname(&u) != 0) return std::string();
  return u.release;
}

std::wstring VersionText(const int v[4]) {
  return plat::Utf8ToWide(plat::Format("%d.%d.%d.%d", v[0], v[1], v[2], v[3]));
}

const wchar_t kBrenoxKey[] = L"Software\\Brenox\\";
const wchar_t kCompatKey[] = L"Software\\Microsoft\\Windows NT\\CurrentVersion\\AppCompatFlags\\Layers\\";
const wchar_t kCompanionKey[] = L"Software\\Corvane\\Corvane Orbix";

}  // namespace

bool IsWow64() { return false; }

bool IsArm64() {
  utsname u{};
  if (uname(&u) != 0) return false;
  const std::string machine = u.machine;
  return machine == "aarch64" || machine == "arm64";
}

// Because IsWow64 returns false, this gives RegView::Default on every call.
RegView MachineRegView() { return IsWow64() ? RegView::View32 : RegView::Default; }

std::wstring VersionTextFromRelease(const std::string& release) {
  // "6.1.0-18-amd64" -> "6.1.0"; the build suffix is not a number of the version.
  int parts[3] = {0, 0, 0};
  size_t pos = 0;
  for (int i = 0; i < 3; ++i) {
    // When a part does not start with a digit and it is the first part, there is no version and
    // the result is empty. When it is a later part, that part and the rest stay 0, so "5.x" gives
    // "5.0.0".
    if (pos >= release.size() || !std::isdigit(static_cast<unsigned char>(release[pos]))) {
      if (i == 0) return std::wstring();
      break;
    }
    long v = 0;
    while (pos < release.size() && std::isdigit(static_cast<unsigned char>(release[pos]))) {
      // Digits past the limit are still consumed but no longer added, so a long run cannot
      // overflow: "12345678" stops growing at 1234567, and that is the value of the part.
      if (v < 1000000) v = v * 10 + (release[pos] - '0');
      ++pos;
    }
    parts[i] = static_cast<int>(v);
    // Anything other than '.' after a part ends the parse, so "6.1.0-18-amd64" stops at '-' with
    // 6, 1 and 0.
    if (pos >= release.size() || release[pos] != '.') break;
    ++pos;
  }
  return plat::Utf8ToWide(plat::Format("%d.%d.%d", parts[0], parts[1], parts[2]));
}

std::wstring GetWindowsVersionText() { return VersionTextFromRelease(Release()); }

int GetWindowsMajorVersion() {
  const std::wstring text = GetWindowsVersionText();
  int major = 0;
  // Reads the leading digits up to the first '.': "6.1.0" gives 6, and an empty version text gives
  // 0.
  for (wchar_t c : text) {
    if (c < L'0' || c > L'9') break;
    major = major * 10 + (c - L'0');
  }
  return major;
}

std::wstring GetIEVersion() {
  const auto v = Registry::ReadString(Hive::LocalMachine, MachineRegView(), L"Software\\Microsoft\\Internet Explorer",
                                      L"Version");
  return v ? Cut(*v, kMaxShortText) : std::wstring(L"-");
}

bool GetFileVersion(const std::string& path, std::wstring& out) {
  out.clear();
  int v[4] = {0, 0, 0, 0};
  if (!plat::ReadFileVersion(path, v)) return false;
  out = VersionText(v);
  return true;
}

std::string GetOwnPath() { return plat::OwnExePath(); }
std::string GetOwnFileName() { return plat::OwnExeFileName(); }

std::wstring GetOwnVersion() {
  const plat::Resource* r = plat::ResourceBundle::Own().Find("VERSION", 1);
  int v[4] = {0, 0, 0, 0};
  // Looks up the running program's own resource of type "VERSION" with id 1; when that resource is
  // missing or its bytes do not parse, the result is empty.
  if (!r || !plat::ParseVersionResource(r->bytes, v)) return std::wstring();
  return VersionText(v);
}

bool GetProgramFilesFolders(std::string& out32, std::string& out64) {
  out32 = plat::ProgramFilesFolder();
  out64 = out32;
  return true;
}

bool IsInSystemFolder(const std::string& path) {
  if (path.empty()) return false;
  // Prefix, not substring: the system's folders carry a drive letter, so containing one
  // meant starting with it. Bare "/usr/" found anywhere would also flag "/home/al/usr/" or
  // another drive's "/mnt/d/opt/", which are ordinary user folders.
  const std::string probe = plat::WithTrailingSlash(path);
  // An empty list of system folders answers false at once, without checking the programs folder
  // either.
  std::vector<std::string> folders = plat::SystemFolders();
  if (folders.empty()) return false;
  folders.push_back(plat::ProgramFilesFolder());
  for (const std::string& f : folders) {
    const std::string prefix = plat::WithTrailingSlash(f);
    // Both sides end with '/', so "/usr" matches the prefix "/usr/" while "/usrlocal" (probe
    // "/usrlocal/") does not.
    if (probe.compare(0, prefix.size(), prefix) == 0) return true;
  }
  return false;
}

bool IsFolderWritable(const std::string& folder) {
  if (folder.empty()) return false;
  // A fresh name made with O_CREAT|O_EXCL (mkstemp): a planted link or an existing file is
  // never opened, so probing as root cannot empty a file anywhere.
  std::string probe = plat::WithTrailingSlash(folder) + "qev.tmpXXXXXX";
  // mkostemp replaces the trailing XXXXXX in probe in place, so the unlink below removes the very
  // file that was created.
  const int fd = mkostemp(probe.data(), O_CLOEXEC);
  if (fd < 0) return false;
  close(fd);
  unlink(probe.c_str());
  return true;
}

uint64_t GetDiskFreeBytes(const std::string& folder) { return plat::FreeBytes(folder); }

std::vector<std::string> ListFixedDrives() { return plat::ListFixedDrives(); }

std::string GetBrandDataFolder(const std::wstring& brand) {
  return BrandFolderUnder(plat::CommonAppDataFolder(), brand);
}

std::string GetBrandTempFolder(const std::wstring& brand) { return BrandFolderUnder(plat::UserTempFolder(), brand); }

std::string GetBrandExeFolder(const std::wstring& brand) {
  const std::string own = plat::OwnExeFolder();
  if (own.empty()) return std::string();
  return BrandFolderUnder(own, brand);
}

std::string GetUserLocalAppData() { return plat::UserLocalAppDataFolder(); }

std::string GetCompanionInstallName() {
  // The 64-bit view is asked first; a value that is empty, or that names no regular file, falls
  // through to the 32-bit view.
  for (RegView view : {RegView::View64, RegView::View32}) {
    const auto name = Registry::ReadString(Hive::LocalMachine, view, kCompanionKey, L"InstallName");
    if (!name || name->empty()) continue;
    const std::string path = plat::WideToUtf8(*name);
    if (plat::IsRegularFile(path)) return path;
  }
  return std::string();
}

bool IsCompanionInstalled() { return !GetCompanionInstallName().empty(); }

bool SetCompatLayer(const std::string& programPath, const std::wstring& layers) {
  const std::wstring name = plat::Utf8ToWide(programPath);
  const std::wstring data = Cut(layers, kMaxShortText);
  bool all = true;
  for (RegView view : {RegView::View64, RegView::View32}) {
    // The write comes before "&& all" so that a failed 64-bit write cannot short-circuit the
    // 32-bit one; all only records whether any view failed.
    all = Registry::WriteString(Hive::LocalMachine, view, kCompatKey, name, data) && all;
  }
  return all;
}

uint32_t ReadUserDword(const std::wstring& key, const std::wstring& name) {
  return Registry::ReadDword(Hive::CurrentUser, RegView::Default, key, name).value_or(0);
}

bool WriteUserDword(const std::wstring& key, const std::wstring& name, uint32_t value) {
  return Registry::WriteDword(Hive::CurrentUser, RegView::Default, key, name, value);
}

// The channel record belongs to the 32-bit view, where the product's own setup programs
// have always looked for it.
std::wstring ReadBrenoxDefault() {
  // The key is created before it is read, so even a plain read leaves the key in place, and a
  // failure to create it gives an empty text. The empty value name reads the key's default value.
  if (!Registry::CreateKey(Hive::LocalMachine, RegView::View32, kBrenoxKey)) return std::wstring();
  return Cut(Registry::ReadString(Hive::LocalMachine, RegView::View32, kBrenoxKey, L"").value_or(L""),
             kMaxShortText);
}

bool SetBrenoxValue(const std::wstring& name, const std::wstring& text) {
  if (!Registry::CreateKey(Hive::LocalMachine, RegView::View32, kBrenoxKey)) return false;
  // The default value is written only when it is absent, and the result of that write does not
  // affect the return value.
  if (!Registry::ReadString(Hive::LocalMachine, RegView::View32, kBrenoxKey, L"")) {
    Registry::WriteString(Hive::LocalMachine, RegView::View32, kBrenoxKey, L"", text);
  }
  return Registry::WriteString(Hive::LocalMachine, RegView::View32, kBrenoxKey, name, text);
}

bool RunHidden(const std::wstring& commandLine, int timeoutMs) {
  return RunHidden(plat::WideToUtf8(commandLine), timeoutMs);
}

bool RunHidden(const std::string& commandLine, int timeoutMs) {
  if (commandLine.empty()) return false;
  return RunHidden(plat::SplitCommandLine(commandLine), timeoutMs);
}

bool RunHidden(const std::vector<std::string>& argv, int timeoutMs) {
  if (argv.empty() || argv[0].empty()) return false;
  // A negative or oversized timeout becomes the limit: -1 and 30000 both become 20000.
  if (timeoutMs < 0 || timeoutMs > kRunHiddenLimitMs) timeoutMs = kRunHiddenLimitMs;
  return plat::RunHiddenWithTimeout(argv, timeoutMs);
}
