#include "ui/DiskCleanup.h"

#include "platform/Process.h"
#include "platform/TextConv.h"

namespace qevwnd {

std::pair<std::string, std::wstring> DiskCleanupCommand(const std::string& drive) {
  const std::wstring parameter = L"\"" + plat::Utf8ToWide(drive) + L"\"";
  for (const char* tool : {"baobab", "filelight", "qdirstat"}) {
    const std::string found = plat::FindProgram(tool);
    if (!found.empty()) return {found, parameter};
  }
  return {"xdg-open", parameter};
}

}  // namespace qevwnd
