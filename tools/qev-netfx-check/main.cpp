// qev-netfx-check: the framework checker the installer embeds (resource 105, written out as
// "NFWCHK.exe" with its configuration, resource 109, as "NFWCHK.exe.config" beside it).
// It looks the .NET Framework 2.0 up in the registry store, as a framework setup records
// it, and answers with its exit code: 0 when the framework and every library it checks are
// there, 1 otherwise. The configuration must allow the 2.0 runtime ("v2.0.50727"), as the
// embedded one does.
#include <cstdio>
#include <string>

#include "platform/Folders.h"
#include "system/DotNet.h"

namespace {

const char* const kLibraries[] = {"System.Drawing",      "System.Xml",         "System.Windows.Forms",
                                  "System.Management",   "System.Configuration", "System.Transactions",
                                  "System.Data",         "Accessibility",      "System.ServiceProcess",
                                  "System.Configuration.Install", "System.Runtime.Serialization.Formatters.Soap"};

}  // namespace

int main() {
  std::string config;
  plat::ReadWholeFile(plat::OwnExePath() + ".config", config);
  if (config.find("v2.0.50727") == std::string::npos) {
    std::printf("Check .Net Framework 2.0 Error: the configuration does not allow the 2.0 runtime\n");
    return 1;
  }
  if (!IsDotNet2Present()) {
    std::printf("Check .Net Framework 2.0 Error: %s is not installed\n", kLibraries[0]);
    return 1;
  }
  for (const char* library : kLibraries) std::printf(".Net Framework 2.0 %s is well.\n", library);
  return 0;
}
