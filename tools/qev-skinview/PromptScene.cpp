/*
 * Builds preview scenes of the installer's prompt windows from a language file. MakePromptScene
 * loads the texts, picks a scene by kind and creates its window at the given position, and the
 * caller then shows it through the PromptScene interface. Single wraps one dialog, while MaskScene
 * builds a main window showing the download page with the mask dialog over it. The language table
 * is one static object that every call loads into.
 */
#include "PromptScene.h"

#include "config/LangTable.h"
#include "manager/QevMgr.h"
#include "platform/Folders.h"
#include "ui/dialogs/MaskWnd.h"
#include "ui/dialogs/PrivacyBoxWnd.h"
#include "ui/dialogs/RedeemBoxWnd.h"

namespace {

template <class W>
class Single : public PromptScene {
 public:
  // Forwards every constructor argument to the wrapped window. The scene owns the window, and the
  // factory reaches it through m_window to Create it.
  template <class... A>
  explicit Single(A&&... args) : m_window(std::forward<A>(args)...) {}
  ui::CWindowUI& Window() override { return m_window; }
  void Show() override { m_window.ShowWindow(true); }
  W m_window;
};

// The main window's skin showing its download page, as the overlay lies over it.
class DownloadPage : public ui::CWindowUI {
 public:
  using CWindowUI::CWindowUI;
  std::string GetWindowClassName() const override { return "qev_skinview"; }
  std::wstring GetSkinFile() override { return L"skin.xml"; }
  void InitWindow() override {
    // Hides the pre-install and caption layouts and shows the download layout; a control the skin
    // lacks is skipped.
    for (const auto& [name, shown] : {std::pair{L"lay_before", false}, {L"lay_caption", false}, {L"lay_download", true}}) {
      if (ui::CControlUI* c = FindControl(name)) c->SetVisible(shown);
    }
  }
};

class MaskScene : public PromptScene {
 public:
  // m_main is declared before m_mask, so it is built first and can be handed to the mask.
  MaskScene(ui::CUiContext& context, LangTable& lang) : m_main(context), m_mask(context, m_main), m_lang(lang) {}
  bool Create(int x, int y) {
    if (!m_main.Create(nullptr, L"qev-skinview mask", x, y)) return false;
    // The mask is created over the main window, as wide as that window's client area and 300 high.
    if (!m_mask.Create(&m_main, L"qev-skinview mask", x, y, m_main.GetClientSize().cx, 300)) return false;
    m_mask.SetCloseOffered(true);
    return true;
  }
  ui::CWindowUI& Window() override { return m_main; }
  void Show() override {
    m_main.ShowWindow(true);
    m_mask.ShowWindow(true);
    // The tip pops up only after both windows are shown.
    m_mask.PopRedeemTips(m_lang.GetText(L"redeem_tip_not_again"));
  }

 private:
  DownloadPage m_main;
  CMaskWnd m_mask;
  LangTable& m_lang;
};

// A function-local static, so it outlives every scene; MaskScene keeps a reference to it.
LangTable& Texts() {
  static LangTable lang;
  return lang;
}

}  // namespace

std::unique_ptr<PromptScene> MakePromptScene(const std::string& kind, ui::CUiContext& context,
                                             const std::string& langFile, int x, int y) {
  std::string doc;
  LangTable& lang = Texts();
  // An unreadable file or a document that fails to load gives null, and so does any window that
  // fails to Create.
  if (!plat::ReadWholeFile(langFile, doc) || !lang.LoadLangDocument(doc, L"Corvane")) return nullptr;
  lang.SetCurrentLang(L"English");
  std::unique_ptr<PromptScene> scene;
  if (kind == "privacybox") {
    auto s = std::make_unique<Single<CPrivacyBoxWnd>>(context, QevMgr::Instance(), lang, lang.GetText(L"privacy_wnd_title"),
                                                      lang.GetText(L"privacy_wnd_tip"),
                                                      lang.GetText(L"privacy_wnd_agree_install"),
                                                      lang.GetText(L"privacy_wnd_not_agree"), 1);
    if (!s->m_window.Create(nullptr, L"qev-skinview privacybox", x, y)) return nullptr;
    scene = std::move(s);
  } else if (kind == "redeembox") {
    CRedeemBoxWnd::Texts texts{lang.GetText(L"please_input_email"), lang.GetText(L"please_input_correct_email"),
                               lang.GetText(L"email_long_than_50"), lang.GetText(L"email_address"),
                               lang.GetText(L"redeem_tip")};
    CRedeemBoxWnd::Agreement agreed{[] { return true; }, [] { return 1; }};
    auto s = std::make_unique<Single<CRedeemBoxWnd>>(
        context, std::wstring(), L"Leave your e-mail address and we send you a free month of Lumen Plus once the "
                                 L"installation is done.",
        lang.GetText(L"continue_to_install"), lang.GetText(L"give_up"), texts, agreed);
    if (!s->m_window.Create(nullptr, L"qev-skinview redeembox", x, y)) return nullptr;
    scene = std::move(s);
  } else if (kind == "mask") {
    auto s = std::make_unique<MaskScene>(context, lang);
    if (!s->Create(x, y)) return nullptr;
    scene = std::move(s);
  }
  // An unknown kind leaves scene empty, so null is returned.
  return scene;
}
