/*
 * Maps machine folders to paths and places each under the QEV_SYSROOT sandbox root when one is
 * set. It also offers small file helpers built on stat, readdir and POSIX writes. SysRoot reads
 * the environment on every call, so each folder function follows its current value. User folders
 * prefer the desktop user from FindDesktopUser, then SUDO_USER, then the calling user.
 * RuntimeFolder creates its folder. The write helpers either replace a file atomically through a
 * unique temporary file or make a fresh file with O_EXCL.
 */
#include "platform/Folders.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "platform/DesktopUser.h"

namespace plat {

namespace {

std::string EnvOrEmpty(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

std::string HomeOfUser(const std::string& user) {
  if (!user.empty()) {
    // When the name has no entry in the user database, this falls back to the caller's own entry
    // and then to $HOME.
    if (passwd* pw = getpwnam(user.c_str()); pw && pw->pw_dir) return pw->pw_dir;
  }
  if (passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return EnvOrEmpty("HOME");
}

}  // namespace

std::string SysRoot() {
  std::string root = EnvOrEmpty("QEV_SYSROOT");
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  // "/srv/box//" becomes "/srv/box". Both "/" and "///" reduce to "/", which means no sandbox and
  // gives "".
  return root == "/" ? std::string() : root;
}

std::string MachinePath(std::string_view absolute) {
  // This is plain concatenation, so absolute must start with '/': "/opt/" under root "/srv/box"
  // gives "/srv/box/opt/".
  return SysRoot() + std::string(absolute);
}

std::string ProgramFilesFolder() { return MachinePath("/opt/"); }
std::string CommonAppDataFolder() { return MachinePath("/var/lib/"); }
std::string CommonDocumentsFolder() { return MachinePath("/var/cache/"); }

std::string UserTempFolder() {
  // In a sandbox, TMPDIR is ignored so temporary files stay inside it.
  if (!SysRoot().empty()) return MachinePath("/tmp/");
  std::string tmp = EnvOrEmpty("TMPDIR");
  if (tmp.empty()) tmp = "/tmp";
  return WithTrailingSlash(tmp);
}

std::string UserLocalAppDataFolder() {
  // The desktop user's own folder when we run as root for them; $SUDO_USER names the
  // user where the user database does not.
  DesktopUser desktop;
  const std::string sudoUser =
      FindDesktopUser(desktop) && !desktop.name.empty() ? desktop.name : EnvOrEmpty("SUDO_USER");
  if (!SysRoot().empty()) {
    std::string user = sudoUser;
    if (user.empty()) {
      passwd* pw = getpwuid(getuid());
      // "user" is used when the uid has no entry in the user database.
      user = pw && pw->pw_name ? pw->pw_name : "user";
    }
    // No user database is read for the home folder here; it is always "/home/<name>" or "/root"
    // inside the sandbox.
    return MachinePath(user == "root" ? "/root/.local/share/" : "/home/" + user + "/.local/share/");
  }
  const std::string home = HomeOfUser(sudoUser);
  if (home.empty()) return std::string();
  return WithTrailingSlash(home) + ".local/share/";
}

std::string RuntimeFolder() {
  std::string folder;
  if (SysRoot().empty() && !EnvOrEmpty("QEV_SANDBOX_ONLY").empty()) {
    // Set for tests: the machine's own runtime folder is shared with every installer and
    // test run on it; nothing there may be created or removed by a test.
    std::fprintf(stderr, "qev: the runtime folder was asked for outside a sandbox (QEV_SANDBOX_ONLY is set)\n");
    std::abort();
  }
  if (!SysRoot().empty()) {
    folder = MachinePath("/run/qev/");
  } else if (geteuid() == 0) {
    folder = "/run/qev/";
  } else {
    const std::string xdg = EnvOrEmpty("XDG_RUNTIME_DIR");
    folder = xdg.empty() ? "/tmp/qev-" + std::to_string(getuid()) + "/" : WithTrailingSlash(xdg) + "qev/";
  }
  CreateFolderTree(folder);
  return folder;
}

std::vector<std::string> SystemFolders() {
  std::vector<std::string> out;
  for (const char* f : {"/usr/", "/etc/", "/bin/", "/sbin/", "/lib/", "/boot/"}) out.push_back(MachinePath(f));
  return out;
}

std::string OwnExePath() {
  char buf[4096];
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf) - 1);
  // readlink adds no NUL, so the string is built from the returned length.
  if (n <= 0) return std::string();
  return std::string(buf, static_cast<size_t>(n));
}

std::string OwnExeFolder() {
  const std::string path = OwnExePath();
  const size_t slash = path.rfind('/');
  // The folder keeps its trailing '/'. The result is "" when the path has no slash, which includes
  // a failed readlink.
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string OwnExeFileName() {
  const std::string path = OwnExePath();
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string WithTrailingSlash(std::string path) {
  if (path.empty() || path.back() != '/') path.push_back('/');
  return path;
}

bool IsSafePathComponent(std::wstring_view name) {
  // The view has length 3, so the NUL is one of the searched characters; a plain literal would end
  // before it. Any ".." substring is refused, "a..b" included.
  return !name.empty() && name != L"." && name.find_first_of(std::wstring_view(L"/\\\0", 3)) == std::wstring_view::npos &&
         name.find(L"..") == std::wstring_view::npos;
}

bool PathExists(const std::string& path) {
  struct stat st;
  return !path.empty() && stat(path.c_str(), &st) == 0;
}

bool IsDirectory(const std::string& path) {
  struct stat st;
  return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsRegularFile(const std::string& path) {
  struct stat st;
  return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool CreateFolderTree(const std::string& folder) {
  if (folder.empty()) return false;
  size_t pos = 0;
  while (pos != std::string::npos) {
    // Each level ends before the next '/'. For "/a/b/", the levels are "/a", then "/a/b", then the
    // whole "/a/b/" once find returns npos.
    pos = folder.find('/', pos + 1);
    const std::string level = folder.substr(0, pos);
    if (level.empty() || IsDirectory(level)) continue;
    // EEXIST is tolerated when another process made the level meanwhile. A level that exists as a
    // file also gives EEXIST, and then the final IsDirectory check fails.
    if (mkdir(level.c_str(), 0755) != 0 && errno != EEXIST) return false;
  }
  return IsDirectory(folder);
}

std::vector<std::string> ListPlainFiles(const std::string& folder) {
  std::vector<std::string> out;
  DIR* dir = opendir(folder.c_str());
  if (!dir) return out;
  const std::string base = WithTrailingSlash(folder);
  // readdir returns names in no set order. IsRegularFile follows links, so a link to a regular
  // file is listed.
  while (dirent* e = readdir(dir)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    if (IsRegularFile(base + name)) out.push_back(name);
  }
  closedir(dir);
  return out;
}

int64_t FileModTime(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return 0;
  return static_cast<int64_t>(st.st_mtime);
}

int64_t FileSize(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return -1;
  return static_cast<int64_t>(st.st_size);
}

bool ReadWholeFile(const std::string& path, std::string& out) {
  out.clear();
  FILE* f = std::fopen(path.c_str(), "rbe");
  if (!f) return false;
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof(buf), f)) > 0) out.append(buf, n);
  // fread returns 0 on both end of file and error; ferror tells them apart. out may hold partial
  // data when this returns false.
  const bool ok = !std::ferror(f);
  std::fclose(f);
  return ok;
}

bool WriteWholeFileAtomic(const std::string& path, std::string_view data, mode_t mode) {
  // A fresh name beside the file (O_CREAT|O_EXCL through mkstemp): a fixed temporary name in
  // a shared folder could be a planted link, and two writers would write into one file.
  std::string tmp = path + ".XXXXXX";
  // mkostemp rewrites the XXXXXX in tmp in place, so tmp then names the file it created with mode
  // 0600; fchmod later sets the requested mode.
  const int fd = mkostemp(tmp.data(), O_CLOEXEC);
  if (fd < 0) return false;
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t w = write(fd, data.data() + done, data.size() - done);
    if (w < 0) {
      // Interrupted writes are retried. Any other error leaves done short, so ok becomes false.
      if (errno == EINTR) continue;
      break;
    }
    done += static_cast<size_t>(w);
  }
  // fsync comes before the rename, so the data is on disk before the path names the new file.
  const bool ok = done == data.size() && fchmod(fd, mode) == 0 && fsync(fd) == 0;
  close(fd);
  // The rename stays within one folder and replaces the path in one step. On any failure the
  // temporary file is removed and the old file is left as it was.
  if (!ok || rename(tmp.c_str(), path.c_str()) != 0) {
    unlink(tmp.c_str());
    return false;
  }
  return true;
}

bool WriteNewFile(const std::string& path, std::string_view data, mode_t mode) {
  ::unlink(path.c_str());
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return false;
  // There is a single write, so a short write counts as failure, and the partly written file stays
  // in place.
  const bool ok = ::write(fd, data.data(), data.size()) == static_cast<ssize_t>(data.size());
  ::close(fd);
  return ok;
}

}  // namespace plat
