#include "system/InstallerShortcut.h"

#include "platform/DesktopFolder.h"
#include "platform/Folders.h"

namespace {

const char kEntrySuffix[] = ".desktop";

// The escapes every string value of an entry file takes.
std::string EscapeValue(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      // Leading blanks would be trimmed by readers.
      case ' ': out += out.empty() ? "\\s" : " "; break;
      default: out.push_back(c);
    }
  }
  return out;
}

// One argument of the Exec key: always quoted, with the characters that keep a meaning
// inside quotes escaped and '%' doubled so it is no field code. The value escapes come on
// top, so a backslash of the path ends up as four.
std::string ExecArgument(const std::string& arg) {
  std::string quoted = "\"";
  for (const char c : arg) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted.push_back('\\');
    if (c == '%') quoted.push_back('%');
    quoted.push_back(c);
  }
  quoted.push_back('"');
  return EscapeValue(quoted);
}

}  // namespace

std::string InstallerShortcutText(const std::string& fileName, const std::string& folder) {
  const std::string dir = plat::WithTrailingSlash(folder);
  std::string text = "[Desktop Entry]\n";
  text += "Type=Application\n";
  text += "Name=" + EscapeValue(fileName) + "\n";
  text += "Exec=" + ExecArgument(dir + fileName) + "\n";
  text += "Path=" + EscapeValue(dir) + "\n";
  text += "Terminal=false\n";
  return text;
}

bool CreateInstallerShortcut(const std::string& fileName, const std::string& folder) {
  if (fileName.empty() || folder.empty()) return false;
  return plat::WriteDesktopFile(fileName + kEntrySuffix, InstallerShortcutText(fileName, folder));
}

bool DeleteInstallerShortcut() {
  const std::string own = plat::OwnExeFileName();
  if (own.empty()) return false;
  return plat::RemoveDesktopFile(own + kEntrySuffix);
}
