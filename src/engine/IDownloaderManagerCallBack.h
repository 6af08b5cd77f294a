#pragma once
// What the download engine tells its user, one call per notification record. Every call
// about a task comes from that task's download thread while it runs; text arguments are
// valid only during the call. The engine never deletes a callback, hence no virtual
// destructor (it is protected, so nobody can delete through this interface either).
#include <cstdint>

namespace ns_KDL {

class IDownloaderManagerCallBack {
 public:
  virtual void OnFileName(int32_t taskId, const wchar_t* fileName) = 0;
  virtual void OnTotalSize(int32_t taskId, int64_t totalSize) = 0;
  virtual void OnProgress(int32_t taskId, int64_t downloaded, int64_t total, int32_t bytesPerSecond) = 0;
  // result 0: downloaded; 1: the file was already present.
  virtual void OnFinished(int32_t taskId, int32_t result) = 0;
  // code: any other DownloadStatus.
  virtual void OnFailed(int32_t taskId, int32_t code) = 0;
  // kind 0: a segment started with value bytes to fetch; kinds 1 and 2 are never raised.
  virtual void OnSegmentEvent(int32_t taskId, int32_t tag, int32_t kind, int64_t value) = 0;
  virtual void OnStarted(int32_t taskId) = 0;
  // address: "" when the segment connects by name.
  virtual void OnSegmentHost(int32_t taskId, const char* address) = 0;
  virtual void OnRetry(int32_t taskId, int32_t retry) = 0;
  virtual void OnAttemptEnd(int32_t taskId, int32_t retry, int32_t status) = 0;
  virtual void OnFileMd5(int32_t taskId, const char* md5) = 0;
  virtual void OnMd5Matched(int32_t taskId) = 0;
  // kind 1 create failed, 2 rename failed, 3 no disk space, 4 size mismatch.
  virtual void OnFileOperationFailed(int32_t taskId, int32_t kind, int32_t error) = 0;
  virtual void OnGetInfoFailed(int32_t taskId, int32_t code) = 0;
  virtual void OnDnsCacheCleared(int32_t taskId, int32_t status) = 0;
  // addresses: comma-separated.
  virtual void OnDnsResolved(int32_t taskId, const char* domain, const char* addresses) = 0;
  virtual void OnPrepare(int32_t taskId) = 0;
  virtual void OnThreadBuffer(int32_t taskId, int32_t threads, int32_t bufferSize) = 0;

 protected:
  ~IDownloaderManagerCallBack() = default;
};

}  // namespace ns_KDL
