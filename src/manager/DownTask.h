#pragma once
// One package to download and install, and its kind. Times are seconds since 1970; sizes are
// byte counts.
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

enum TaskType : int32_t {
  PT_DOTNET = 0,
  PT_DEPENDENT = 1,
  PT_PRODUCT = 2,
};

// The name reports use for a task type: "donet", "depend", "product".
const char* TaskTypeName(int32_t type);

constexpr int32_t kDotNetTaskId = 9876;
constexpr int32_t kCompanionProductId = 10819;

// A task's download or install state: written by the engine's callbacks and the install
// worker, read by the other threads. Atomic, while DownTask stays a copyable value; a thread
// that sees "downloaded" also sees what was stored in the task before it.
class TaskState {
 public:
  TaskState(int32_t value = 0) : m_value(value) {}  // NOLINT: used as a plain number
  TaskState(const TaskState& other) : m_value(other.m_value.load()) {}
  TaskState& operator=(const TaskState& other) {
    m_value.store(other.m_value.load());
    return *this;
  }
  TaskState& operator=(int32_t value) {
    m_value.store(value);
    return *this;
  }
  operator int32_t() const { return m_value.load(); }  // NOLINT: used as a plain number

 private:
  std::atomic<int32_t> m_value;
};

struct DownTask {
  int32_t nTaskId = 0;
  std::wstring wstrUrl;
  std::wstring wstrSaveFolder;  // ends with '/'
  std::wstring wstrMd5List;     // current first, then historical ones, comma-separated
  std::wstring wstrSpare;       // kept unchanged across a retry
  std::wstring wstrPackageVersion;
  std::wstring wstrConfiguredVersion;
  int64_t llExpectedSize = 0;
  std::wstring wstrFileName;
  int64_t llTotalSize = 0;
  int64_t llDownloadedSize = 0;
  int64_t llSpeed = 0;
  int64_t tDownStart = 0;
  int64_t tDownEnd = 0;
  int64_t tLastRetry = 0;
  int64_t tAttemptEnd = 0;
  TaskState nDownState = 0;  // 0 not started, 1 downloading, 2 failed, 3 downloaded
  int32_t nDownError = 0;
  int32_t nDownAttempts = 0;
  int32_t nInstallAttempts = 0;
  int32_t nRetryCount = 0;
  std::wstring wstrProductName;
  std::wstring wstrProductExe;
  std::wstring wstrStartArgs;
  std::wstring wstrPlatform;
  std::wstring wstrSetupArgs;
  std::wstring wstrCompatLayer;
  std::wstring wstrFullPath;
  std::wstring wstrInstallFolder;
  std::wstring wstrProductExePath;
  std::wstring wstrInstallCmd;
  int64_t tInstallStart = 0;
  int64_t tInstallEnd = 0;
  TaskState nInstallState = 0;  // 0 not installed, 1 installing, 2 failed, 3 installed
  int32_t nInstallResult = 0;
  bool bStartupProduct = false;
  int32_t nType = PT_PRODUCT;
  bool bRequired = true;
  std::wstring wstrSceneCode;
  int32_t nThreadCount = 0;
  int32_t nBufferSize = 0;
  int32_t nStrategyFlags = 0;
  int32_t nSliceCount = 0;
  int32_t nConcurrency = 0;
  std::string strStrategyLabel;
  std::string strNetworkTier;
  std::string strPackageTierMin;
  std::string strPackageTierMax;
  int32_t nTargetSliceSize = 0;

  // Where the address and the digests came from: the embedded configuration or an
  // authenticated answer (see PackageTrust.h). A package neither proves is never fetched.
  bool bUrlAuthentic = false;
  bool bDigestAuthentic = false;
  std::wstring wstrSha256;  // checked after the download when given
  // The SHA-256 of the package as it was verified: every run checks the file against it first.
  std::string strRunSha256;
  // Refused before anything was requested because nothing vouches for the package: a retry
  // would be refused the same way, so none is made.
  bool bRefused = false;

  // Set when the engine named a file that could leave the save folder; the download then
  // counts as failed with the parameter error whatever the engine reports.
  bool bUnsafeFileName = false;
};

// The last path component of an address, without query and fragment.
std::wstring FileNameOfUrl(const std::wstring& url);
// The host of an address: between "://" and the next "/", ":", "?" or "#".
std::string HostOfUrl(const std::wstring& url);
// Whole seconds from start to end, both seconds since 1970; 0 when the step never started
// (start 0) or the end is not after the start.
int64_t StepSeconds(int64_t start, int64_t end);
// Whether the whole set's downloads are over: the downloaded and total sums meet over the
// tasks downloaded, and every other task is an optional dependent whose download failed (it
// is never retried, so it counts as done). A task still under way, or one that has not
// learned its size yet, keeps the set open, as does a required task waiting for its retry.
bool WholeSetDownloaded(const std::vector<DownTask>& tasks);
