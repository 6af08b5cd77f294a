/*
 * Reports a skin file that cannot be loaded: it is logged, then handed to the installed handler if
 * one is set, otherwise shown in a message box before the process exits.
 */
#include "ui/toolkit/UiContext.h"

#include <cstdlib>

#include "platform/TextConv.h"
#include "shell/simpleLog.h"

namespace ui {

CUiContext::CUiContext(IUiBackend& backend, CSkinPackage& skin) : m_backend(backend), m_skin(skin), m_images(skin) {}

void CUiContext::SkinFailed(const std::wstring& file) {
  Log(1, "[ERROR] skin file cannot be loaded: %s", plat::WideToUtf8(file).c_str());
  if (m_onSkinFailure) {
    m_onSkinFailure(file);
    return;
  }
  m_backend.Shell().SystemMessageBox(nullptr, L"加载资源文件失败：" + file, L"Duilib", 0x10);
  std::exit(1);
}

}  // namespace ui
