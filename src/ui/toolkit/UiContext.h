#pragma once
// What every window of the process shares: the backend, the skin package and its decoded
// images, and what happens when a window's skin cannot be read.
#include <functional>
#include <string>

#include "ui/toolkit/Backend.h"
#include "ui/toolkit/ImageCache.h"
#include "ui/toolkit/SkinPackage.h"

namespace ui {

class CUiContext {
 public:
  // Called with the skin file name when a window's skin is missing or unreadable. The
  // default shows the system message box "加载资源文件失败：" + name (caption "Duilib",
  // error icon) and ends the process with exit code 1.
  using SkinFailureHandler = std::function<void(const std::wstring& file)>;

  CUiContext(IUiBackend& backend, CSkinPackage& skin);

  IUiBackend& Backend() { return m_backend; }
  CSkinPackage& Skin() { return m_skin; }
  CImageCache& Images() { return m_images; }
  void SetSkinFailureHandler(SkinFailureHandler handler) { m_onSkinFailure = std::move(handler); }
  void SkinFailed(const std::wstring& file);

 private:
  IUiBackend& m_backend;
  CSkinPackage& m_skin;
  CImageCache m_images;
  SkinFailureHandler m_onSkinFailure;
};

}  // namespace ui
