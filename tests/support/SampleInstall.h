#pragma once
// The sample product installed end to end in a sandbox: the test setup program packed as the
// product's package, the simulator serving the runtime configuration that names it (with the
// track report and the analytics collector), and the sample product's installer packed with
// its services pointed at the simulator. Shared by the headless and the on-screen runs.
#include <future>
#include <map>
#include <string>

#include "platform/Window.h"
#include "support/MakerSim.h"
#include "support/Sandbox.h"

namespace qevtest {

// Packs qev-setup-sim with a version resource as <sandbox>/srv/setup.exe; "" on failure.
std::string PackSetupPackage(Sandbox& box);

// The simulator's scenario for the sample product: runtime configuration, collector, track
// report, and the package served as the product's and the dependent's download. extra: more
// sections (faults); port and securePort: fixed ports for the plain and the https listener
// ("cdn" and "secure"), 0 for any. The https listener's certificate comes from the run's own
// authority: MakerSim::TrustIn puts it in a sandbox.
std::string SampleScenario(const std::string& package, const std::string& extra = "", int port = 0,
                           int securePort = 0);

// Points the sandbox's analytics endpoints at the simulator's "cdn" listener.
void PointAnalyticsAt(Sandbox& box, const MakerSim& sim);

// Packs build/bin/qev as <sandbox>/installers/lumen_setup with the sample product (its web
// addresses on the simulator), the language table and the skin folder given (relative to the
// source tree); "" on failure. privacyPost: "0" or "1" replaces the sample's "PrivacyPost"
// (privacy-postponed, "1"); empty keeps it. fields: other elements of the product
// configuration given other values.
std::string PackSampleInstaller(Sandbox& box, const MakerSim& sim, const std::string& skinDir,
                                const std::string& privacyPost = "", std::map<std::string, std::string> fields = {});

// The main window's handle from the log line "[INFO] QevWnd handle=[...]"; 0 when absent.
plat::HWND WindowHandleFromLog(const std::string& log);

// A recording xdg-open in the sandbox's bin folder: the addresses it is asked to open are
// appended to <sandbox>/opened.txt, and nothing is opened.
void RecordDesktopOpener(Sandbox& box);

// The installer's log in the sandbox: name is its file in the log folder.
std::string InstallerLog(const Sandbox& box, const std::string& name = "cvQEV.log");
// Whether line shows up in that log within timeoutMs.
bool WaitForInstallerLog(const Sandbox& box, const std::string& line, int timeoutMs = 60000,
                         const std::string& name = "cvQEV.log");

// The environment of a packed installer: env, plus the sandbox's bin folder first on PATH (its
// recording programs) and the test setup program's scenario.
std::map<std::string, std::string> InstallerEnv(const Sandbox& box, std::map<std::string, std::string> env,
                                                const std::string& setupScenario);
// Runs the installer in the background with that environment, for at most runMs; its main
// window once its message loop runs, 0 when it did not come up within 30 s.
plat::HWND StartInstaller(const Sandbox& box, const std::string& installer, const std::map<std::string, std::string>& env,
                          int runMs, std::future<RunResult>& run);

}  // namespace qevtest
