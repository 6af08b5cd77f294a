// The server's runtime configuration and the fork run it can start.
#include <algorithm>
#include <ctime>
#include <thread>

#include "engine/Ed25519.h"
#include "engine/HttpRequest.h"
#include "services/ApiCallLimit.h"
#include "manager/PackageTrust.h"
#include "manager/QevMgr.h"
#include "platform/Base64.h"
#include "platform/Folders.h"
#include "platform/OwnImage.h"
#include "platform/Process.h"
#include "platform/TextConv.h"
#include "reporting/AnalyticsReporter.h"
#include "reporting/TrackId.h"
#include "reporting/TrackRecord.h"
#include "shell/SelfVersion.h"
#include "shell/simpleLog.h"
#include "system/ClientSign.h"

namespace {

std::string Narrow(const std::wstring& text) { return plat::WideToAnsi(text); }

// This is a prefix test only. Any other address, including the empty one that ServerXmlUrl can
// return, skips the request completely.
bool IsHttpAddress(const std::wstring& url) {
  return url.rfind(L"http://", 0) == 0 || url.rfind(L"https://", 0) == 0;
}

// A bind item's checksums in the order the dependent map keeps them.
std::wstring BindMd5List(const BindItem& b) {
  return JoinNonEmpty({&b.md5, &b.history_md5_32, &b.history_md5_64, &b.md5_64, &b.md5_arm64, &b.history_md5_arm64});
}

// The detached signature's address: ".sig" after the path, the query kept, so the server
// signs the very answer the same request gets.
std::wstring SignatureUrl(const std::wstring& url) {
  const size_t cut = url.find_first_of(L"?#");
  if (cut == std::wstring::npos) return url + L".sig";
  return url.substr(0, cut) + L".sig" + url.substr(cut);
}

std::string TrimmedAscii(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return std::string();
  // Only ASCII blanks and line ends are trimmed. Text made only of blanks gives an empty string.
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// Whether signatureText (base64) is the maker's signature over the answer's exact bytes.
bool SignatureVerifies(const std::string& key, const std::string& answer, int signatureCode,
                       const std::string& signatureText) {
  std::string signature;
  // The checks stop at the first failure: a failed signature request (non-zero code), an empty
  // key, or text that does not decode never reaches the Ed25519 check.
  return signatureCode == 0 && !key.empty() && plat::Base64Decode(TrimmedAscii(signatureText), signature) &&
         ns_KDL::VerifyEd25519(key, answer, signature);
}

}  // namespace

std::wstring QevMgr::ServerXmlUrl() const {
  const ProductConfig& p = m_product;
  if (!p.AppID.empty() && !p.Channel.empty()) {
    const size_t slash = p.Url_Down.rfind(L'/');
    if (slash == std::wstring::npos) return std::wstring();
    return p.Url_Down.substr(0, slash) + L"/xml/" + p.AppID + L"_" + p.Channel + L".xml";
  }
  // In privacy-postponed mode no client sign is sent, and the client_sign parameter stays empty.
  const std::wstring sign = p.PrivacyPost == L"1" ? std::wstring() : GetClientSign(p.ProductBrand);
  // arm64 is tested first, so an arm64 system reports win_arm64 whatever the 64-bit flag says.
  const wchar_t* platform = m_bIsArm64 ? L"win_arm64" : (m_bIs64BitSystem ? L"win_x64" : L"win_x86");
  // Only the client sign is percent-encoded. The other values are appended exactly as they are.
  return p.ServerHost + L"rest/v2/downloader/runtime/?client_sign=" + plat::Utf8ToWide(plat::PercentEncode(plat::WideToUtf8(sign))) +
         L"&product_id=" + p.ProductID + L"&qev=" + GetSelfVersion(false) + L"&scene_code=" + p.SceneCode +
         L"&platform=" + platform;
}

bool QevMgr::LoadServerXml() {
  const std::wstring url = ServerXmlUrl();
  Log(3, "[INFO] LoadServerXml, url=[%s].", Narrow(url).c_str());
  ServerConfigDocument doc;
  bool read = false;
  const bool keyConfigured = !m_product.RuntimeConfigKey.empty();
  const std::string key = ns_KDL::Ed25519KeyFromText(Narrow(m_product.RuntimeConfigKey));
  // A key that is set but does not parse leaves key empty. keyConfigured stays true, so
  // SignatureVerifies fails and no answer becomes usable.
  if (keyConfigured && key.empty()) Log(1, "[ERROR] LoadServerXml, RuntimeConfigKey is not an Ed25519 key.");
  if (IsHttpAddress(url)) {
    // The signature is asked for beside the answer, so a signed configuration costs no
    // second round trip.
    // Cut when the window closes, as the API's requests are.
    const std::function<bool()> cancelled = ApiRequestCancelled();
    int signatureCode = -1;
    std::string signatureText;
    std::thread signatureFetch;
    if (keyConfigured) {
      // The lambda captures locals by reference, so the join below must happen before they are
      // read and before this scope ends. A std::thread that is still joinable when destroyed calls
      // std::terminate.
      signatureFetch = std::thread([&] {
        signatureText = ns_KDL::HttpRequest(ns_KDL::HTTP_GET, SignatureUrl(url), {}, false, false, std::string(),
                                            signatureCode, 10, cancelled, true);
      });
    }
    int code = -1;
    const std::string answer =
        ns_KDL::HttpRequest(ns_KDL::HTTP_GET, url, {}, false, false, std::string(), code, 10, cancelled, true);
    if (signatureFetch.joinable()) signatureFetch.join();
    // Verification also requires the main request itself to have succeeded.
    const bool verified = keyConfigured && code == 0 && SignatureVerifies(key, answer, signatureCode, signatureText);
    // The signature outcome is logged only when there is a non-empty answer to judge.
    if (keyConfigured && code == 0 && !answer.empty()) {
      if (verified) {
        Log(3, "[INFO] LoadServerXml, signature verified.");
      } else {
        Log(2, "[WARN] LoadServerXml, signature missing or wrong, the answer is not used.");
      }
    }
    // With a key, the answer is usable only if the signature was verified. Without a key, it is
    // always usable, and authentic only over https.
    const AnswerTrust trust = JudgeServerAnswer(url, keyConfigured, verified);
    const std::string body = ns_KDL::RemoveCrLf(answer);
    // Line ends are removed first. The remaining body must be non-empty, valid UTF-8 text.
    if (trust.usable && code == 0 && !body.empty() && plat::IsValidUtf8(body)) {
      // Read into a copy: an answer that turns out unusable changes nothing.
      ServerConfig parsed = m_server;
      if (ParseServerConfig(plat::Utf8ToWide(body), parsed, doc)) {
        if (doc.hasRuntime) Log(3, "[INFO] LoadServerXml downloader.runtime.");
        m_server = parsed;
        read = true;
        // m_bServerAuthentic changes only when an answer is taken. AddDotNetTask and
        // BuildProductAndDepentTask use it to decide whether server addresses and digests count as
        // authentic.
        m_bServerAuthentic = trust.authentic;
        if (!trust.authentic) {
          Log(2, "[WARN] LoadServerXml, answer not authenticated (plain http, unsigned): its packages need https.");
        }
      }
    }
  }
  // Nothing here fails the call: m_server keeps its earlier values and the function still returns
  // true.
  if (!read) Log(2, "[WARN] LoadServerXml, no usable answer.");

  if (!m_server.banner_url.empty() && doc.hasRuntime) {
    // A time parameter is appended with ? or &, depending on whether the URL already has a query,
    // giving for example ".../i.png?_t=<seconds>", but only when the answer had a runtime section.
    m_server.banner_url += m_server.banner_url.find(L'?') == std::wstring::npos ? L"?" : L"&";
    m_server.banner_url += L"_t=" + std::to_wstring(static_cast<int64_t>(std::time(nullptr)));
  }

  TrackRecord& track = TrackRecord::Instance();
  for (const BindItem& b : doc.items) {
    if (BindItemUsable(b)) {
      auto& deps = m_product.Dependents;
      // A usable bind item replaces any dependent with the same product id, so the server's entry
      // wins, no id appears twice, and the item moves to the end of the list.
      deps.erase(std::remove_if(deps.begin(), deps.end(),
                                [&](const DependentItem& d) { return d.ProductID == b.item.ProductID; }),
                 deps.end());
      deps.push_back(b.item);
      const int id = static_cast<int>(std::wcstol(b.item.ProductID.c_str(), nullptr, 10));
      // Only the exact text "true" counts as forced.
      track.SetBoundForce(id, b.item.ForceInstall == L"true" ? 1 : 0);
      track.SetBoundMd5List(id, Narrow(BindMd5List(b)));
      // BuildProductAndDepentTask reads this map by product id to get the digests, sha256 and
      // expected size of a dependent.
      m_bindItems[b.item.ProductID] = b;
    }
    // Every item is logged, whether or not it was usable.
    Log(3, "[INFO] LoadServerXml bind.item pid=[%s].", Narrow(b.item.ProductID).c_str());
  }

  const ServerConfig& s = m_server;
  ConfigReport report;
  report.name = Narrow(s.name);
  report.exeName = Narrow(s.process_name);
  // wcstoll gives 0 for an empty or non-numeric size.
  report.pkgSize = static_cast<int64_t>(std::wcstoll(s.filesize.c_str(), nullptr, 10));
  report.pkgUrl = Narrow(s.download_url);
  report.pkgMd5 = Narrow(s.md5);
  report.x64PkgUrl = Narrow(s.download_url_x64);
  report.x64PkgMd5 = Narrow(s.md5_64);
  report.arm64PkgUrl = Narrow(s.download_url_arm64);
  report.arm64PkgMd5 = Narrow(s.md5_arm64);
  AnalyticsReporter::Instance().ReportConfig(report);

  SetTrackText("serverxmlmd5",
               JoinNonEmpty({&s.md5, &s.history_md5_32, &s.md5_64, &s.history_md5_64, &s.md5_arm64, &s.history_md5_arm64}));
  SetTrackText("xmlprodcutver", s.version);
  m_wstrServerProductVersion = s.version;
  m_wstrServerProductName = s.name;

  // Nothing in the run waits for the track id: it is kept for the process when it comes.
  StartTrackIdQuery();
  return true;
}

bool QevMgr::StartForkInstall() {
  // A fork can start only in a run that is not itself a fork, only after the user agreed to extra
  // installs, and only if a dependent is the companion product with ForkInstall "1".
  if (m_bFork || m_runConfig.Get(&RunConfig::AgreeExtInstall).empty()) return false;
  const bool companion = std::any_of(m_product.Dependents.begin(), m_product.Dependents.end(), [](const DependentItem& d) {
    return d.ProductID == std::to_wstring(kCompanionProductId) && d.ForkInstall == L"1";
  });
  if (!companion) return false;
  std::wstring hostVersion;
  // The host version comes from the first main-product task. It is empty when there is none.
  for (const DownTask& task : m_vecTasks) {
    if (task.nType == PT_PRODUCT) {
      hostVersion = task.wstrPackageVersion;
      break;
    }
  }
  const std::string exe = m_forkProgram.empty() ? plat::OwnExePath() : m_forkProgram;
  // Arguments are key=value pairs. The window handle is written in decimal.
  std::vector<std::string> argv{exe, "OnlyForkInstallDependent=1", "HostLang=" + plat::WideToUtf8(m_runConfig.Get(&RunConfig::SelectLang)),
                                "HostVersion=" + plat::WideToUtf8(hostVersion), "HostHwnd=" + std::to_string(m_mainHwnd)};
  // This quoted line is only for the log. The child gets argv as a vector, so no quoting is
  // applied to its arguments.
  std::string line = "\"" + exe + "\"";
  for (size_t i = 1; i < argv.size(); ++i) line += " " + argv[i];
  Log(3, "[INFO] Fork install dependent: \n %s", line.c_str());
  // The arguments are recorded before spawning, whichever way the spawn then goes.
  m_lastForkArgs = argv;
  // Not waited for: the fork run lives on its own, outside our children so it never becomes
  // a zombie of ours. A failure to start is not reported.
  if (m_forkSpawner) {
    // An installed spawner takes precedence over both built-in ways of starting the fork.
    m_forkSpawner(argv);
  } else if (!m_forkProgram.empty()) {
    plat::SpawnDetached(argv);
  } else {
    // Root runs the image that is running now, not whatever file is at our path by now.
    plat::SpawnOptions options;
    options.imageFd = plat::OwnImageFd();
    // A negative descriptor means the running image is not open. The fork is then skipped, yet the
    // function still returns true.
    if (options.imageFd < 0) {
      Log(1, "[ERROR] Fork install dependent: own program file not open.");
    } else {
      plat::SpawnDetached(argv, options);
    }
  }
  // true means a fork was called for, not that it started.
  return true;
}
