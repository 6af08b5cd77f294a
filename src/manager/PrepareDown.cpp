// From the configurations to the task list, before anything is downloaded.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cwchar>
#include <vector>

#include "engine/HostResolver.h"
#include "manager/PackageTrust.h"
#include "manager/PreparePolicy.h"
#include "manager/QevMgr.h"
#include "manager/SaveFolder.h"
#include "manager/StorageRules.h"
#include "platform/Folders.h"
#include "platform/crash/CrashHandler.h"
#include "platform/Drives.h"
#include "platform/Process.h"
#include "platform/ResourceBundle.h"
#include "platform/SafeFolder.h"
#include "platform/TextConv.h"
#include "platform/UniqueFd.h"
#include "reporting/AnalyticsReporter.h"
#include "reporting/TrackRecord.h"
#include "services/BandwidthProbe.h"
#include "services/DownloadStrategy.h"
#include "shell/SelfVersion.h"
#include "shell/simpleLog.h"
#include "system/ClientSign.h"
#include "system/DotNet.h"
#include "system/InstalledProducts.h"
#include "system/SystemInfo.h"

namespace {

// Both the checker program and its configuration must be in the program's own bundle for the
// checker to run.
constexpr uint32_t kCheckerExe = 105;
constexpr uint32_t kCheckerConfig = 109;

std::string Narrow(const std::wstring& text) { return plat::WideToAnsi(text); }
// Non-numeric text gives 0, which BuildProductAndDepentTask treats as no startup product.
int32_t ToInt(const std::wstring& text) { return static_cast<int32_t>(std::wcstol(text.c_str(), nullptr, 10)); }

// The embedded framework checker's answer; false with present unset when it is not embedded.
// Root runs the checker, so it is written into a fresh folder of root's own, never beside the
// packages.
bool AskEmbeddedChecker(bool& present) {
  const plat::ResourceBundle& own = plat::ResourceBundle::Own();
  const plat::Resource* exe = own.Find("EXE", kCheckerExe);
  const plat::Resource* config = own.Find("XML", kCheckerConfig);
  if (!exe || !config) return false;
  const std::string folder =
      plat::MakePrivateFolder(plat::SystemDriveRoot(), plat::CommonAppDataFolder() + "qev/", "netfx-");
  if (folder.empty()) {
    Log(1, "[ERROR] framework checker, no private folder to run it from.");
    // When the folder cannot be made, the framework is treated as missing, which leads to its
    // download.
    present = false;
    return true;
  }
  const std::string path = folder + "NFWCHK.exe";
  // present is true only when both files are newly written and the checker run succeeds.
  // Evaluation stops at the first failure.
  present = plat::WriteNewFile(path, exe->bytes, 0755) && plat::WriteNewFile(path + ".config", config->bytes, 0644) &&
            RunHidden(std::vector<std::string>{path});
  ::unlink(path.c_str());
  ::unlink((path + ".config").c_str());
  ::rmdir(folder.c_str());
  // The files and the folder are removed whatever the outcome. rmdir only succeeds once the folder
  // is empty.
  return true;
}

}  // namespace

void QevMgr::AddDotNetTask() {
  bool fromServer = false;
  // The server's pair is used only when both the version and the URL are set. Otherwise the
  // embedded pair is used, again only when both are set.
  if (!m_server.netfx_minver.empty() && !m_server.netfxlite_url.empty()) {
    m_wstrDotNetMinVer = m_server.netfx_minver;
    m_wstrDotNetUrl = m_server.netfxlite_url;
    fromServer = true;
  } else if (!m_product.Dotnetminver.empty() && !m_product.Dotneturl.empty()) {
    m_wstrDotNetMinVer = m_product.Dotnetminver;
    m_wstrDotNetUrl = m_product.Dotneturl;
  }
  // With no minimum version, no framework task is added.
  if (m_wstrDotNetMinVer.empty()) return;
  bool present = IsDotNetVersionInstalled(m_wstrDotNetMinVer);
  // For version 2.0, the embedded checker's answer replaces the installed-version result when the
  // checker is embedded.
  if (m_wstrDotNetMinVer == L"2.0") AskEmbeddedChecker(present);
  if (present) return;
  DownTask task;
  task.nTaskId = kDotNetTaskId;
  task.nType = PT_DOTNET;
  task.wstrProductName = L".NET Framework";
  task.wstrUrl = m_wstrDotNetUrl;
  // No digest is ever given for the framework: only https from an authentic address.
  task.bUrlAuthentic = !fromServer || m_bServerAuthentic;
  task.wstrSaveFolder = plat::Utf8ToWide(m_strConfigFolder);
  m_vecTasks.push_back(task);
  SetTrackText("dotnetver", m_wstrDotNetMinVer);
}

std::wstring QevMgr::BannerUrl() const {
  // Both accessors take m_bannerLock, so reads and writes of the banner URL never interleave.
  std::lock_guard<std::mutex> guard(m_bannerLock);
  return m_wstrBannerUrl;
}

void QevMgr::SetBannerUrl(const std::wstring& url) {
  std::lock_guard<std::mutex> guard(m_bannerLock);
  m_wstrBannerUrl = url;
}

void QevMgr::PrepareDown() {
  Log(3, "[INFO] PrepareDown");
  // The embedded banner is set before any network request, so it can show at once.
  if (!m_product.BannerImg.empty()) {
    SetBannerUrl(m_product.BannerImg);
    Log(3, "[INFO] PrepareDown, use local banner url immediately.");
  }
  // The server answer is read first, because the retention query, the framework task and the
  // banner choice below all read m_server.
  LoadServerXml();
  StartRetentionQuery();
  AddDotNetTask();
  // The server banner is used only when no embedded banner was set.
  if (BannerUrl().empty() && !m_server.banner_url.empty()) {
    SetBannerUrl(m_server.banner_url);
    Log(3, "[INFO] PrepareDown, use server banner url.");
  }
  BuildProductAndDepentTask();
  // For these pages and the language list, the server's value wins when it is non-empty.
  m_wstrThanksUrl = ThankYouAddress(m_product.Url_Install, m_product.OnlyUseLocalInstallUrl, m_server.install_url);
  m_wstrLicenseUrl = m_server.oiap_url.empty() ? m_product.Url_License : m_server.oiap_url;
  m_wstrLanguages = m_server.languages.empty() ? m_product.Languages : m_server.languages;
  m_nInstallTime = InstallTimeSeconds(m_product.InstallTime);

  const int32_t pid = ToInt(m_product.ProductID);
  // The installed-products record is tried first, then the uninstall record. Finding either marks
  // this run as not a first install.
  std::wstring installed = GetInstalledVersion(m_product.ProductBrand, pid);
  if (installed.empty()) installed = GetUninstallVersion(m_product.ProductID);
  if (!installed.empty()) {
    Log(3, "[INFO] pid=[%d] already install version=[%s].", pid, Narrow(installed).c_str());
    TrackRecord::Instance().firstInstall.store(false);
  }
}

void QevMgr::StartRetentionQuery() {
  // The previous query thread is joined before the object is reassigned. Assigning to a joinable
  // std::thread calls std::terminate.
  if (m_retentionQuery.joinable()) m_retentionQuery.join();
  // The flag is reset before the new thread starts, so an answer from an earlier query cannot be
  // mistaken for this one.
  m_bRetentionAnswered.store(false);
  const int32_t productId = ToInt(m_product.ProductID);
  const std::string version = Narrow(m_server.version);
  // The inputs are computed on the calling thread and copied into the lambda.
  const std::string sign = plat::WideToUtf8(GetClientSign(m_product.ProductBrand));
  const std::string self = plat::WideToUtf8(GetSelfVersion(false));
  // The offer is only shown when the user closes the window: nothing else waits for it.
  m_retentionQuery = std::thread([this, productId, version, sign, self] {
    crash::PrepareThreadStack();
    plat::LowerThisThreadsPriority();
    m_retention.QueryRetention(productId, version, sign, self);
    // The flag is set only after QueryRetention has returned.
    m_bRetentionAnswered.store(true);
  });
}

void QevMgr::ApplyStrategy(DownTask& task) {
  const std::string sign = plat::WideToUtf8(GetClientSign(m_product.ProductBrand));
  // The strategy services take the package size in megabytes.
  const int32_t sizeMb = static_cast<int32_t>(m_ullPackageSize / (1024 * 1024));
  const PreheatConfig preheat = GetPreheatConfig(task.nTaskId, sizeMb, sign);
  // The probe runs only when the preheat strategy is both hit and valid.
  if (!(preheat.hitStrategy && preheat.valid)) return;
  Log(3,
      "[INFO] BuildProductAndDepentTask, preheat hit, pid=[%d], preheat_file_size_mb=[%d], max_probe_time_s=[%d], "
      "version=[%s]",
      task.nTaskId, preheat.preheatFileSizeMb, preheat.maxProbeTimeS, preheat.version.c_str());
  double elapsed = 0;
  int64_t bytes = 0;
  const double throughput =
      ProbeCdnBandwidth(task.wstrUrl, preheat.preheatFileSizeMb, preheat.maxProbeTimeS, elapsed, bytes);
  const SliceStrategy slice = GetSliceStrategy(task.nTaskId, sign, throughput, sizeMb);
  // The slice settings are applied only when that strategy is valid and hit. The report below is
  // sent in either case.
  if (slice.valid && slice.hitStrategy) {
    task.nStrategyFlags = 1;
    task.nSliceCount = slice.sliceCount;
    task.nConcurrency = slice.concurrency;
    task.nTargetSliceSize = slice.targetSliceSize;
    task.strStrategyLabel = slice.version;
    task.strNetworkTier = slice.networkTierLabel;
    task.strPackageTierMin = slice.packageTierMinMb;
    task.strPackageTierMax = slice.packageTierMaxMb;
    Log(3,
        "[INFO] BuildProductAndDepentTask, slice strategy hit, pid=[%d], slice_count=[%d], concurrency=[%d], "
        "target_slice_size=[%d], network_tier=[%s], package_tier_min_mb=[%s], package_tier_max_mb=[%s]",
        task.nTaskId, slice.sliceCount, slice.concurrency, slice.targetSliceSize, slice.networkTierLabel.c_str(),
        slice.packageTierMinMb.c_str(), slice.packageTierMaxMb.c_str());
  }
  DownloadReport report;
  // The report always uses the main product's type name, whatever task was passed in.
  report.type = TaskTypeName(PT_PRODUCT);
  report.state = "preheat_end";
  report.domain = HostOfUrl(task.wstrUrl);
  report.resumedown = m_runConfig.resumed ? 1 : 0;
  // The throughput is scaled by a million into an int: 2.5 gives 2500000.
  report.speed = static_cast<int>(throughput * 1000000);
  // Seconds become milliseconds: 1.234 gives 1234.
  report.duration = static_cast<int>(elapsed * 1000);
  // The byte count is cut to its low 32 bits before it becomes an int.
  report.preheatFileSize = static_cast<int>(static_cast<uint32_t>(bytes));
  // This counts as a timeout when the probe used its whole time limit.
  report.isTimeout = elapsed >= preheat.maxProbeTimeS ? "1" : "0";
  report.strategyVersion = slice.version;
  report.networkTier = slice.networkTierLabel;
  // The tier range, for example "100-500".
  report.packageTier = slice.packageTierMinMb + "-" + slice.packageTierMaxMb;
  report.chunkCnt = slice.sliceCount;
  report.concurrencyCnt = slice.concurrency;
  AnalyticsReporter::Instance().ReportDownload(report);
}

void QevMgr::SettleSaveFolder() {
  bool updateAllowed = true;
  const std::string modeFolder =
      StorageModeFolder(m_product.InstallerStorageDirectory, m_product.ProductBrand, ChosenInstallFolder());
  // A folder from the storage mode wins. Without one, an unknown package size sends the package to
  // the disk with the most free space, and the folder is not updated afterwards.
  if (!modeFolder.empty()) {
    m_strConfigFolder = modeFolder;
  } else if (m_ullPackageSize == 0) {
    Log(3, "[INFO] save the package on the max free disk.");
    m_strConfigFolder = GetSaveFolder(m_product.ProductBrand, true);
    updateAllowed = false;
  }
  // A partial package from the interrupted run: one at least as large as the package stays
  // where it is. Only a plain ".~P2S" file is ever removed: the path comes from a file on disk.
  const std::string partial = plat::WideToUtf8(m_runConfig.TmpPackagePath);
  struct stat st;
  // lstat does not follow links, so a link named ".~P2S" is not a regular file and is left alone.
  const bool isPartial = partial.size() > 5 && partial.compare(partial.size() - 5, 5, ".~P2S") == 0 &&
                         ::lstat(partial.c_str(), &st) == 0 && S_ISREG(st.st_mode);
  if (m_runConfig.resumed && isPartial) {
    // Example: with a 50 MB package, a 60 MB partial is kept and the folder stays fixed, while a
    // 20 MB partial is deleted and the folder may be updated.
    if (static_cast<uint64_t>(st.st_size) >= m_ullPackageSize) {
      updateAllowed = false;
    } else {
      Log(3, "[INFO] delete old temp package.");
      ::unlink(partial.c_str());
    }
  }
  // The folder is updated only when neither an unknown size nor a kept partial package prevented
  // it.
  if (updateAllowed) UpdateSaveFolder();
}

void QevMgr::BuildProductAndDepentTask() {
  const ProductPackage package = ChooseProductPackage(m_product, m_server, m_bIs64BitSystem, m_bIsArm64);
  // The first log line is written on its own here. The other lines are logged after the task's
  // fields are set, each at its own level.
  Log(3, "%s", package.logLines[0].c_str());
  SetTrackText("downpackagebits", package.is64 ? L"64" : L"32");
  m_strPackageBits = package.is64 ? "64" : "32";

  m_nStartupProductId = ToInt(m_product.StartupProduct);
  // A startup product that is missing or not a number falls back to the main product.
  if (m_nStartupProductId == 0) {
    m_product.StartupProduct = m_product.ProductID;
    m_nStartupProductId = ToInt(m_product.ProductID);
  }
  SetTrackInt("startupproduct", m_nStartupProductId);

  DownTask product;
  product.nTaskId = ToInt(m_product.ProductID);
  product.wstrUrl = package.url;
  product.wstrMd5List = package.md5List;
  product.wstrSha256 = package.sha256;
  // The address counts as authentic when the answer was authenticated, or when it is one of the
  // embedded download addresses.
  product.bUrlAuthentic = m_bServerAuthentic || IsEmbeddedPackageUrl(package.url);
  product.bDigestAuthentic = m_bServerAuthentic;
  product.llExpectedSize = package.expectedSize;
  for (size_t i = 1; i < package.logLines.size(); ++i) {
    // Lines that begin with "[WARN]" are logged at level 2, all others at level 3.
    Log(package.logLines[i].rfind("[WARN]", 0) == 0 ? 2 : 3, "%s", package.logLines[i].c_str());
  }

  // An address nothing vouches for is not even probed: the download refuses it later.
  const PackageTrust trust =
      JudgePackageTrust({product.wstrUrl, product.wstrMd5List, product.bUrlAuthentic, product.bDigestAuthentic});
  // The size is probed only for a trusted package. Otherwise m_ullPackageSize is left untouched
  // here.
  if (trust == PackageTrust::Digest || trust == PackageTrust::Https) {
    m_ullPackageSize = static_cast<uint64_t>(ns_KDL::HostResolver::Instance().ProbeContentLength(product.wstrUrl, ""));
  }
  Log(3, "[INFO] query package size=[%llu] by domain_url.", static_cast<unsigned long long>(m_ullPackageSize));
  // The strategy services are consulted only when the size is known.
  if (m_ullPackageSize != 0) ApplyStrategy(product);

  // The default install folder comes after the strategy: an installed copy is looked for with
  // the product's family, and the relation query asked since start-up may still be running.
  // Waiting for it and for the strategy one after the other would add their time-outs.
  std::string folder32, folder64;
  GetProgramFilesFolders(folder32, folder64);
  // The base default folder follows the bitness of the package, not that of the system.
  m_strDefaultInstallFolder = package.is64 ? folder64 : folder32;
  const std::wstring embeddedCustom = m_product.CustomInstallPath;
  // The server's custom path is swapped in only for ComputeDefaultInstallFolder, called here with
  // its default argument. The embedded value is then restored, so m_product keeps what the bundle
  // said.
  if (!m_server.custom_install_path.empty()) m_product.CustomInstallPath = m_server.custom_install_path;
  ComputeDefaultInstallFolder();
  m_product.CustomInstallPath = embeddedCustom;

  // This must follow the install folder choice, because the storage mode folder is derived from
  // ChosenInstallFolder.
  SettleSaveFolder();

  const std::wstring saveFolder = plat::Utf8ToWide(m_strConfigFolder);
  product.wstrSaveFolder = saveFolder;
  product.wstrConfiguredVersion = m_server.version;
  product.wstrProductName = m_product.ProductName;
  product.wstrProductExe = m_product.ProductExe;
  product.wstrStartArgs = m_product.ProductArg;
  product.wstrPlatform = m_product.ServerHost;
  product.wstrSetupArgs = m_product.ProductInstallArg;
  product.wstrCompatLayer = m_product.ProductInsCmple;
  product.wstrSceneCode = m_product.SceneCode;
  product.nType = PT_PRODUCT;
  // The startup flag is set when this product's id equals the startup id.
  product.bStartupProduct = m_nStartupProductId == product.nTaskId;
  // The main product is queued only in a run that is not a fork.
  if (!m_bFork) m_vecTasks.push_back(product);

  for (const DependentItem& item : m_product.Dependents) {
    DownTask task;
    task.nTaskId = ToInt(item.ProductID);
    const auto bound = m_bindItems.find(item.ProductID);
    const BindItem* b = bound == m_bindItems.end() ? nullptr : &bound->second;
    // A dependent's address follows the bitness of the main package. Its digests, sha256 and size
    // come only from a bound server item.
    if (package.is64) {
      task.wstrUrl = item.Url_Downx64;
      if (b) task.wstrMd5List = DependentMd5List(b->md5_64, b->history_md5_64);
      if (b) task.wstrSha256 = b->sha256_64;
    } else {
      task.wstrUrl = item.Url_Down;
      if (b) task.wstrMd5List = DependentMd5List(b->md5, b->history_md5_32);
      if (b) task.wstrSha256 = b->sha256;
    }
    // A bound item came with the answer; an embedded one is part of this program.
    task.bUrlAuthentic = !b || m_bServerAuthentic;
    // An unbound item has an authentic URL but no authentic digest. For a bound item, both follow
    // m_bServerAuthentic.
    task.bDigestAuthentic = b && m_bServerAuthentic;
    task.bRequired = item.ForceInstall == L"true";
    if (b) task.llExpectedSize = static_cast<int64_t>(std::wcstoll(b->filesize.c_str(), nullptr, 10));
    task.wstrSaveFolder = saveFolder;
    task.wstrProductName = item.ProductName;
    task.wstrProductExe = item.ProductExe;
    task.wstrStartArgs = item.ProductArg;
    task.wstrSetupArgs = item.ProductInstallArg;
    task.wstrCompatLayer = item.ProductInsCmple;
    task.nType = PT_DEPENDENT;
    task.bStartupProduct = m_nStartupProductId == task.nTaskId;
    // A companion that is already installed is skipped altogether.
    if (task.nTaskId == kCompanionProductId && IsCompanionInstalled()) {
      Log(3, "[INFO] already install obx.");
      continue;
    }
    // A fork run takes only items with ForkInstall "1", and a normal run takes only the others.
    if ((item.ForkInstall == L"1") == m_bFork) m_vecTasks.push_back(task);
  }
}

bool QevMgr::IsEmbeddedPackageUrl(const std::wstring& url) const {
  // Exact string comparison against the embedded addresses. An empty URL never matches.
  return !url.empty() && (url == m_product.Url_Down || url == m_product.Url_Down_x64 || url == m_product.Url_Down_arm64);
}

std::wstring QevMgr::GetStartupProductName() const {
  // The first startup task in queue order decides the name. For the main product, the
  // configuration's product name is returned.
  for (const DownTask& task : m_vecTasks) {
    if (!task.bStartupProduct) continue;
    if (task.nType == PT_PRODUCT) {
      Log(3, "[INFO] GetStartupProductName, found startup PT_PRODUCT, use main product=[%s].",
          Narrow(m_product.ProductName).c_str());
      return m_product.ProductName;
    }
    if (task.nType == PT_DEPENDENT) {
      Log(3, "[INFO] GetStartupProductName, found startup PT_DEPENDENT, use dependent product=[%s].",
          Narrow(task.wstrProductName).c_str());
      return task.wstrProductName;
    }
  }
  Log(3, "[INFO] GetStartupProductName, no startup product found, use default=[%s].",
      Narrow(m_product.ProductName).c_str());
  return m_product.ProductName;
}

bool QevMgr::IsNotSupportX86() const {
  Log(3, "[INFO] IsNotSupportX86 local config = %s", Narrow(m_product.NotSupportWin32).c_str());
  Log(3, "[INFO] IsNotSupportX86 server config = %s", Narrow(m_server.not_support_win32).c_str());
  // The server's value, when set, overrides the embedded one. In both cases only "1" means 32-bit
  // is not supported.
  if (!m_server.not_support_win32.empty()) {
    Log(3, "[INFO] IsNotSupportX86 use server judge");
    return m_server.not_support_win32 == L"1";
  }
  Log(3, "[INFO] IsNotSupportX86 use local judge");
  return m_product.NotSupportWin32 == L"1";
}
