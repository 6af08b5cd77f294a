#pragma once
// The process-wide log. One entry per call, opened, written and closed each time, so every
// finished entry is on disk even when the process dies and another process may move the
// file at any time. The file is never opened through a link and only appended to when it
// is a plain file of ours with one name. Wide arguments ("%ls") are written as UTF-8.
#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

class simpleLog {
 public:
  using Clock = std::function<std::time_t()>;

  // Stores the path and runs the start-up backup of the previous file once.
  explicit simpleLog(const std::string& path, Clock clock = nullptr);

  void Write(const char* message);
  const std::string& ActivePath() const { return m_activePath; }

  // The folder of the process-wide log once it exists. Before that: the user's temporary
  // folder + "Corvane/QEV/" when it is safe (see SharedLogFolder), else the temporary folder.
  static std::string LogFolder();

  // The user's temporary folder + "Corvane/QEV/", each missing level created with mode 0700.
  // The temporary folder is shared, so a level that is a link, not a folder, owned by
  // another user or writable by group or others is refused: the result is then empty and
  // reason says why.
  static std::string SharedLogFolder(std::string& reason);
  // Whether a level of the log folder, as lstat describes it, may hold our log.
  static bool IsSafeLogLevel(mode_t mode, uid_t owner, uid_t self);

  // Creates the process-wide instance once; later calls change nothing. When the shared log
  // folder is refused, the log goes to a fresh private folder in the temporary folder (the
  // temporary folder itself when none can be made) and its first line says so.
  static void Create(const std::string& fileName);
  static simpleLog* Instance();
  // Tests only: drops the process-wide instance.
  static void ResetForTesting();

 private:
  void Backup();

  std::string m_activePath;
  std::mutex m_lock;
  std::string m_configuredPath;
  bool m_rotationDone = false;
  bool m_backupEnabled = true;
  Clock m_clock;
};

// level: 1 error, 2 warning, 3 information (not written; the text carries "[INFO] " etc.).
void Log(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));
