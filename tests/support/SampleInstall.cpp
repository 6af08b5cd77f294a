/*
 * Helpers that assemble an end-to-end install of the sample product. The package is packed first,
 * and its path and MD5 go into the scenario text the simulator starts with. The installer is
 * packed afterwards, because its product configuration takes addresses from the running simulator
 * and its trust file from TrustIn. InstallerEnv and StartInstaller then run the packed installer
 * in the background, and the log helpers read what it wrote inside the sandbox.
 */
#include "support/SampleInstall.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <regex>

#include "engine/Md5.h"
#include "support/WaitUntil.h"

namespace qevtest {

// The empty .keep file creates /srv, where qev-pack writes the package.
std::string PackSetupPackage(Sandbox& box) {
  box.WriteFile("/srv/.keep", "");
  const std::string package = box.Path("/srv/setup.exe");
  const RunResult packed =
      RunProgram({BinPath("qev-pack"), "--exe", BinPath("qev-setup-sim"), "--out", package, "--version", "1.2.3.9"});
  return packed.exitCode == 0 ? package : std::string();
}

// The package must already exist, because its MD5 is placed in both md5 elements of the runtime
// configuration. The port and securePort lines are written only when non-zero, which leaves the
// choice of port to the simulator.
std::string SampleScenario(const std::string& package, const std::string& extra, int port, int securePort) {
  const std::string md5 = ns_KDL::Md5OfFile(package);
  const std::string runtime =
      "<cvrp><downloader><runtime><version>1.2.3</version><download_url>${url:cdn}/pkg/product.exe</download_url>"
      "<download_url_x64>${url:cdn}/pkg/product.exe</download_url_x64><md5>" + md5 + "</md5><md5_64>" + md5 +
      "</md5_64></runtime></downloader></cvrp>";
  // The configuration comes over verified https (the "secure" listener, where the product's own
  // addresses point), so the MD5 it gives is trusted and the package may stay on plain http.
  return "[listener cdn]\naddress = 127.0.0.1\n" + (port ? "port = " + std::to_string(port) + "\n" : std::string()) +
         "[listener secure]\naddress = 127.0.0.1\ntls = trusted\n" +
         (securePort ? "port = " + std::to_string(securePort) + "\n" : std::string()) +
         "[route GET /lumen/xml/lumen_web_web_default.xml]\ntext = " + runtime +
         "\n[route POST /sa]\ndecode = sensors\ntext = ok\n"
         "[route POST /rest/v2/downloader/track]\ntext = {\"code\":0}\n"
         "[file /pkg/product.exe]\nsource = " + package + "\n"
         "[file /pkg/orbix.exe]\nsource = " + package + "\n" + extra;
}

void PointAnalyticsAt(Sandbox& box, const MakerSim& sim) {
  box.WriteFile("/etc/qev/endpoints", std::string(kOfflineEndpoints) + "analytics = " + sim.BaseUrl("cdn") +
                                          "\nanalytics_fallback = " + sim.BaseUrl("cdn") + "\n");
}

// Needs a running simulator: the addresses come from its listeners and the authority's certificate
// from its folder. Without one, TrustIn fails and "" is returned before anything is packed.
std::string PackSampleInstaller(Sandbox& box, const MakerSim& sim, const std::string& skinDir,
                                const std::string& privacyPost, std::map<std::string, std::string> fields) {
  std::string product = ReadSourceFile("data/product.xml");
  if (!privacyPost.empty()) fields["PrivacyPost"] = privacyPost;
  // Each field replaces the text of every element with that name; for example, {"PrivacyPost",
  // "0"} turns <PrivacyPost>1</PrivacyPost> into <PrivacyPost>0</PrivacyPost>. Elements that
  // contain nested tags do not match.
  for (const auto& [name, value] : fields) {
    product = std::regex_replace(product, std::regex("<" + name + ">[^<]*</" + name + ">"),
                                 "<" + name + ">" + value + "</" + name + ">");
  }
  product = std::regex_replace(product, std::regex("<ServerHost>[^<]*</ServerHost>"),
                               "<ServerHost>" + sim.BaseUrl("cdn") + "</ServerHost>");
  // The embedded package addresses are https, as a maker ships them: the companion has no
  // digest, and the product's runtime configuration is fetched beside its package.
  product = std::regex_replace(product, std::regex("https://127\\.0\\.0\\.1:18081/orbix/[a-z0-9_]+\\.bin"),
                               sim.HttpsUrl("secure") + "/pkg/orbix.exe");
  product = std::regex_replace(product, std::regex("https://127\\.0\\.0\\.1:18081/lumen/"), sim.HttpsUrl("secure") + "/lumen/");
  // Any remaining plain-http loopback address on ports 18080 to 18089 is pointed at the cdn
  // listener.
  product = std::regex_replace(product, std::regex("http://127\\.0\\.0\\.1:1808[0-9]"), sim.BaseUrl("cdn"));
  if (!sim.TrustIn(box.Root())) return std::string();
  box.WriteFile("/input/product.xml", product);
  std::filesystem::create_directories(box.Path("/installers"));
  const std::string out = box.Path("/installers/lumen_setup");
  const RunResult r = RunProgram({BinPath("qev-pack"), "--exe", BinPath("qev"), "--out", out, "--version", "4.6.2.118",
                                  "--product", box.Path("/input/product.xml"), "--lang", SourcePath("data/lang.xml"),
                                  "--skin-dir", SourcePath(skinDir), "--icon", SourcePath("data/icon.png")});
  return r.exitCode == 0 ? out : std::string();
}

// For example, "[INFO] QevWnd handle=[1a2b]" gives 0x1a2b; only the first matching line is used.
plat::HWND WindowHandleFromLog(const std::string& log) {
  std::smatch m;
  if (!std::regex_search(log, m, std::regex(R"(\[INFO\] QevWnd handle=\[([0-9a-f]+)\])"))) return 0;
  return static_cast<plat::HWND>(std::stoul(m[1], nullptr, 16));
}

void RecordDesktopOpener(Sandbox& box) {
  box.WriteFile("/bin/xdg-open", "#!/bin/sh\necho \"$@\" >> " + box.Path("/opened.txt") + "\n");
  ::chmod(box.Path("/bin/xdg-open").c_str(), 0755);
  // The opener runs as the desktop user.
  box.WriteFile("/opened.txt", "");
  ::chmod(box.Path("/opened.txt").c_str(), 0666);
}

std::string InstallerLog(const Sandbox& box, const std::string& name) {
  return box.ReadFile("/tmp/Corvane/QEV/" + name);
}

// Rereads the log on each check until the line appears or timeoutMs passes.
bool WaitForInstallerLog(const Sandbox& box, const std::string& line, int timeoutMs, const std::string& name) {
  return WaitUntil([&] { return InstallerLog(box, name).find(line) != std::string::npos; }, timeoutMs);
}

std::map<std::string, std::string> InstallerEnv(const Sandbox& box, std::map<std::string, std::string> env,
                                                const std::string& setupScenario) {
  const char* path = std::getenv("PATH");
  // The sandbox's bin folder comes first so its recording xdg-open is found before the system's;
  // when PATH is unset, a default search path follows it.
  env["PATH"] = box.Path("/bin") + ":" + (path ? path : "/usr/bin:/bin");
  env["QEV_SETUP_SIM_SCENARIO"] = setupScenario;
  return env;
}

plat::HWND StartInstaller(const Sandbox& box, const std::string& installer, const std::map<std::string, std::string>& env,
                          int runMs, std::future<RunResult>& run) {
  // The lambda copies installer, env and runMs because the task can outlive this call. The future
  // from std::async blocks in its destructor until the installer ends, so the caller keeps it in
  // run.
  run = std::async(std::launch::async, [installer, env, runMs] { return RunProgram({installer}, env, runMs); });
  // On a timeout, 0 is returned while the installer keeps running under run.
  if (!WaitForInstallerLog(box, "[INFO] MessageLoop\n", 30000)) return 0;
  return WindowHandleFromLog(InstallerLog(box));
}

}  // namespace qevtest
