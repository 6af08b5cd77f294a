#pragma once
// The install manager: one process-wide object that owns what the installer knows about the
// run (product and run configuration, derived folders and flags). Other stages read its
// fields directly.
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>

#include "config/LangTable.h"
#include "config/ProductConfig.h"
#include "config/RunConfig.h"

class QevMgr {
 public:
  static QevMgr& Instance();

  // Reads the embedded product configuration and runs its follow-up steps. False when the
  // document is missing, empty, not UTF-8, not well-formed or has no "Product" root.
  bool LoadLocalXml();
  // Reads the run configuration file named by LoadLocalXml.
  void ReadRunConfig() { m_runConfig.Read(); }

  ProductConfig m_product;
  RunConfig m_runConfig;

  bool m_bFork = false;
  std::wstring m_wstrHostVersion;
  std::optional<uint32_t> m_hostHwnd;
  uint32_t m_mainHwnd = 0;

  bool m_bIs64BitSystem = false;
  bool m_bIsArm64 = false;

  // Folders are UTF-8 paths ending with '/'.
  std::string m_strConfigFolder;
  std::string m_strDefaultInstallFolder;
  std::wstring m_wstrClipboardText;

  // From the server runtime configuration, once it is read; empty (0) until then.
  std::wstring m_wstrServerProductVersion;
  std::wstring m_wstrServerProductName;
  uint64_t m_ullPackageSize = 0;

  // The product series post: a fresh token, then {"product_id":P, "client_sign":"S"}
  // through the API with its fallback. True when the answer's code was 0.
  bool PostSeries(const std::string& productId, const std::string& clientSign);
  // Start-up does not wait for the series post: it runs on a thread of its own
  // (StartSeriesPost), which this waits for to the end (up to four request time-outs: the
  // token and the post, each on the API host and its fallback).
  void WaitForBackgroundWork();
  // At exit: no further request of the series post starts, and the one in flight is waited
  // for, so the process ends within one request time-out of the close request.
  void StopBackgroundWork();
  void StartSeriesPost(const std::string& productId, const std::string& clientSign);

  // Analytics for the run: the collectors for project, the client (once), then the
  // product super properties; the first call of the process queues "downloader_startup".
  // lang gives "plang" (its code for the selected language; "ENG" without one).
  void InitAnalytics(const std::string& project, const std::string& tid, const LangTable* lang = nullptr);

  // Tests only: back to the state right after construction.
  void ResetForTesting();

 private:
  QevMgr();
  ~QevMgr();
  std::thread m_seriesPost;
  std::atomic<bool> m_stopBackground{false};
  bool m_startupReported = false;  // once per process, not reset for tests
  void ComputeDefaultInstallFolder();
};
