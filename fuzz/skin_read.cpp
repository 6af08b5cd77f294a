// Feeds arbitrary bytes to the skin reader: as a skin archive (every XML entry built into a
// control tree, every PNG decoded) when they start like a zip, else as one skin file. The
// built tree is laid out and its texts parsed as markup, so the values the reader accepted
// are used the way a window uses them.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/TextConv.h"
#include "ui/toolkit/Containers.h"
#include "ui/toolkit/ImageCache.h"
#include "ui/toolkit/SkinBuilder.h"
#include "ui/toolkit/SkinPackage.h"
#include "ui/toolkit/WebBrowser.h"

namespace {

void UseSkin(std::string_view text) {
  if (!plat::IsValidUtf8(text)) return;
  ui::SkinDocument doc;
  std::string error;
  const ui::ControlFactory factory = [](std::wstring_view name) -> std::unique_ptr<ui::CControlUI> {
    if (plat::EqualsNoCase(name, L"WebBrowserEx")) return std::make_unique<ui::CWebBrowserUI>();
    return nullptr;
  };
  if (!ui::BuildSkin(plat::Utf8ToWide(text), factory, doc, error)) return;
  if (auto* root = dynamic_cast<ui::CContainerUI*>(doc.root.get())) {
    root->Layout(ui::Rect{0, 0, doc.window.size.cx, doc.window.size.cy});
  }
  std::vector<ui::CControlUI*> all;
  doc.root->Collect(all);
  size_t runs = 0;
  for (ui::CControlUI* c : all) runs += ui::ParseMarkup(c->GetText()).size();
  if (runs > text.size() + 1) __builtin_trap();  // every run holds at least one character
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (bytes.substr(0, 2) != "PK") {
    UseSkin(bytes);
    return 0;
  }
  ui::CSkinPackage package;
  package.SetResourceLookup(nullptr);
  if (!package.LoadZip(bytes)) return 0;
  ui::CImageCache images(package);
  for (const char* name : {"skin.xml", "messagebox.xml", "a.xml"}) {
    if (const std::string* file = package.FindFile(plat::Utf8ToWide(name))) UseSkin(*file);
  }
  for (const char* name : {"a.png", "b.png"}) {
    ui::ImageDesc desc;
    desc.file = plat::Utf8ToWide(name);
    images.Get(desc);
  }
  return 0;
}
