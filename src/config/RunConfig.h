#pragma once
// The run configuration file: the state of an unfinished run and the user's choices, kept
// next to the packages so that the next start resumes instead of starting over.
#include <atomic>
#include <mutex>
#include <string>

class RunConfig {
 public:
  std::wstring Status;
  std::wstring JoinExp;
  std::wstring SelectLang;
  std::wstring InstallPath;
  std::wstring AgreeExtInstall;
  std::wstring TmpPackagePath;
  std::atomic<bool> resumed{false};  // cleared by the install worker, read by every thread

  // Folder + "QEV_DOWNTASK_" + product id + ".xml"; fixed for the whole run.
  std::string fileName;

  // Reads the file when there is one; missing children leave the values unchanged.
  void Read();
  // Rewrites the whole file from the six values; nothing in a fork run.
  void Write(bool forkRun);
  // Once downloads run, the product's download thread and the window's download thread both
  // change values and write: each change goes through here, under the lock the writer takes,
  // so a file always holds one complete set of values.
  // The window's thread is the only one that assigns the values (always through Set); every
  // other thread reads them through Get.
  void Set(std::wstring RunConfig::*field, const std::wstring& value);
  std::wstring Get(std::wstring RunConfig::*field) const;
  void SetAndWrite(std::wstring RunConfig::*field, const std::wstring& value, bool forkRun);
  // Clears the resumed flag and, outside a fork run, removes the file.
  void Delete(bool forkRun);

 private:
  void WriteLocked(bool forkRun);
  mutable std::mutex m_writeLock;
};

// Checks of what the file gives back (see RunConfig.cpp): an absolute install path without
// quotes, control characters or "." and ".." levels; a partial package named ".~P2S" right
// beside the configuration file.
bool IsSoundInstallPath(const std::wstring& path);
bool IsPartialBeside(const std::wstring& partial, const std::wstring& configFile);
