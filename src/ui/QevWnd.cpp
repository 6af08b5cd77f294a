/*
 * Builds the main window and runs its UI-thread page handling. The constructor reads the product
 * name and mode from the manager. CreateMain registers the window as the manager's notify target
 * and undoes that if creation fails. InitWindow binds the controls, settles the language, texts,
 * banner and licence views and install folder, asks for the preparation, and then either hands
 * over to the privacy-postponed start or picks the start mode. A forked or resumed run goes
 * straight to the download. The Show*Page methods switch layouts and window height. ShowExtendAera
 * unfolds the lower area for settings or licence, and FilterLanglist restricts the language box to
 * the product's list.
 */
#include "ui/QevWnd.h"

#include <algorithm>

#include "config/LangTable.h"
#include "manager/QevMgr.h"
#include "platform/TextConv.h"
#include "reporting/AnalyticsReporter.h"
#include "reporting/TrackRecord.h"
#include "shell/simpleLog.h"
#include "system/InstalledProducts.h"
#include "system/TextUtils.h"
#include "ui/AgreementLine.h"
#include "ui/QevWndMessages.h"
#include "ui/SecureProtocols.h"
#include "ui/dialogs/MaskWnd.h"

using namespace qevwnd;

namespace {

std::vector<std::wstring> SplitList(const std::wstring& text) {
  std::vector<std::wstring> out;
  size_t start = 0;
  // Empty items are dropped and nothing is trimmed. "en,,fr," gives en and fr, an empty text gives
  // nothing, and " fr" keeps its blank, so it matches no combo entry.
  while (start <= text.size()) {
    const size_t comma = text.find(L',', start);
    const size_t end = comma == std::wstring::npos ? text.size() : comma;
    if (end > start) out.push_back(text.substr(start, end - start));
    if (comma == std::wstring::npos) break;
    start = comma + 1;
  }
  return out;
}

void ShowControl(ui::CControlUI* c, bool show) {
  // FindControl may return null when the skin lacks a name, so callers can pass its result
  // directly.
  if (c) c->SetVisible(show);
}

}  // namespace

QevWnd::QevWnd(ui::CUiContext& context, QevMgr& mgr, LangTable& lang)
    : CWindowUI(context), m_mgr(mgr), m_lang(lang), m_invoker(context.Backend().Loop()) {
  m_wstrProductName = mgr.m_product.ProductName;
  // Only the exact text "1" turns on privacy-postponed mode.
  m_bPrivacy = mgr.m_product.PrivacyPost == L"1";
}

QevWnd::~QevWnd() {
  // A window that ends without its close message still leaves no worker behind.
  m_bStop = true;
  JoinWorkers();
  // The manager's pointer is cleared only while it still names this window, so a newer handler
  // stays registered.
  if (m_mgr.m_pNotify == this) m_mgr.m_pNotify = nullptr;
}

bool QevWnd::CreateMain(const std::wstring& title) {
  // The start-up event goes out before preparation, which takes its time.
  m_mgr.InitAnalytics("UA_Qev_Web", "UA-Qev-Web", &m_lang);
  // Registration comes before Create and is withdrawn on failure, so the manager never keeps a
  // window that was not created. The handle is stored only on success.
  m_mgr.m_pNotify = this;
  if (!Create(nullptr, title)) {
    m_mgr.m_pNotify = nullptr;
    return false;
  }
  m_mgr.m_mainHwnd = GetHWND();
  return true;
}

std::unique_ptr<ui::CControlUI> QevWnd::CreateControl(std::wstring_view className) {
  // Only "WebBrowserEx", in any case, gets a control from here; null for every other class name.
  if (plat::EqualsNoCase(className, L"WebBrowserEx")) return std::make_unique<ui::CWebBrowserUI>();
  return nullptr;
}

void QevWnd::BindControls() {
  // Any of these may stay null when the skin lacks the name, and every user checks before use.
  m_pLayBefore = FindControl(L"lay_before");
  m_pLayCaption = FindControl(L"lay_caption");
  m_pLayDownload = FindControl(L"lay_download");
  m_pLayAfter = FindControl(L"lay_after");
  m_pLayFailed = FindControl(L"lay_failed");
  m_pLayLicense = FindControl(L"lay_license");
  m_pBtnInstall = FindControlAs<ui::CButtonUI>(L"btn_install");
  m_pCbxAgree = FindControlAs<ui::CCheckBoxUI>(L"cbx_agree");
  m_pCbxExtInstall = FindControlAs<ui::CCheckBoxUI>(L"cbx_ext_install");
  m_pCmbLanguage = FindControlAs<ui::CComboUI>(L"cmb_language");
  m_pEditInstallDir = FindControlAs<ui::CEditUI>(L"edit_install_dir");
  m_pEditContact = FindControlAs<ui::CEditUI>(L"edit_contact");
  m_pProgress = FindControlAs<ui::CProgressUI>(L"progress_download");
  m_pWebBanner = FindControlAs<ui::CWebBrowserUI>(L"web_banner");
  m_pWebLicense = FindControlAs<ui::CWebBrowserUI>(L"web_license");
}

void QevWnd::InitWindow() {
  // 1. Controls.
  m_rcInitial = ui::Rect{0, 0, Skin().window.size.cx, Skin().window.size.cy};
  BindControls();
  if (m_pBtnInstall) m_pBtnInstall->SetEnabled(true);
  if (auto* bk = FindControl(L"lbl_folder_bk")) bk->SetAttribute(L"bkimage", L"file='folder_bk.png' corner='5,5,5,5'");
  if (m_pEditInstallDir) m_pEditInstallDir->SetAttribute(L"pos", L"174,404,442,428");

  // 2. The language.
  if (m_mgr.m_runConfig.SelectLang.empty()) m_mgr.m_runConfig.Set(&RunConfig::SelectLang, m_lang.GetCurrentLang());
  m_lang.SetCurrentLang(m_mgr.m_runConfig.SelectLang);
  m_wstrStartLang = m_mgr.m_runConfig.SelectLang;
  // The filter may switch the current language, so it runs before ApplyTexts sets any text.
  FilterLanglist(m_mgr.m_product.Languages);

  // 3. The language box's drop-down.
  if (m_pCmbLanguage) {
    // Each item is 32 high, as FilterLanglist makes them, plus 2. Five languages give a 162-pixel
    // drop-down.
    m_pCmbLanguage->SetDropBoxSize(ui::Size{m_pCmbLanguage->GetFixedWidth(), m_pCmbLanguage->GetCount() * 32 + 2});
    m_pCmbLanguage->SetAttribute(L"itemselectedbkcolor", L"#FF1398F0");
    m_pCmbLanguage->SetAttribute(L"itemhotbkcolor", L"#FFAFDCFA");
  }

  // 4-5.
  ApplyTexts();
  AttachBannerView();

  // 6. Transport security value, kept as other tools of the maker expect it.
  const uint32_t secure = ReadSecureProtocols();
  // The value is written only when neither bit is set. A value that already holds one of them is
  // left untouched.
  if (!(secure & (kTls11 | kTls12))) {
    Log(3, "[INFO] InitWindow, pre-init tls1.1 & tls1.2 support.");
    WriteSecureProtocols(secure | kTls11 | kTls12);
  }

  // 7-8.
  AttachLicenseView();
  ShowFirstPage();

  // 9. The install folder.
  if (m_mgr.m_runConfig.InstallPath.empty()) {
    m_wstrStartDefaultFolder = plat::Utf8ToWide(m_mgr.m_strDefaultInstallFolder);
    m_mgr.m_runConfig.Set(&RunConfig::InstallPath, m_wstrStartDefaultFolder);
  }
  ShowInstallFolderText();

  // 10.
  if (m_pCbxExtInstall && !m_mgr.m_runConfig.AgreeExtInstall.empty()) m_pCbxExtInstall->Selected(true, true);

  // 11.
  PostSelf(WM_PREPARE_START);

  // 12. Privacy-postponed mode has its own start.
  if (m_bPrivacy) {
    Log(3, "[INFO] InitWindow, PRIVACYMode");
    InitWindow_PrivacyMode();
    return;
  }
  // Outside privacy-postponed mode the platform report goes out at the end of every run.
  TrackRecord::Instance().EnableReport();

  // 13. The start mode.
  if (m_mgr.m_bFork) {
    SetTrackText("isjoinexp", L"1");
    PostSelf(WM_DOWNLOAD_START);
  } else if (m_mgr.m_runConfig.resumed) {
    SetTrackText("resumedown", L"1");
    PostSelf(WM_DOWNLOAD_START);
  } else {
    AnalyticsReporter::Instance().ReportPop("install_init");
    if (m_pWebLicense) m_pWebLicense->SetTimer(kLicenseTimer, 10);
  }

  // 14.
  if (m_mgr.m_product.FoldBottom == L"0") ShowExtendAera(1);
  LayoutAgreementLine();
}

void QevWnd::ShowInstallFolderText() { setEditInstallFolder(m_mgr.m_runConfig.InstallPath); }

std::wstring QevWnd::StartupProductName() const {
  // During the preparation the manager's product name is used, since the tasks that could name
  // another product are not complete yet.
  return PreparationRunning() ? m_mgr.m_product.ProductName : m_mgr.GetStartupProductName();
}

void QevWnd::ShowFirstPage() {
  ShowControl(m_pLayBefore, true);
  ShowControl(m_pLayCaption, true);
  ShowControl(m_pLayDownload, false);
  ShowMask(false);
  ResizeClient(m_rcInitial.Width(), 400);
  m_nCurHeight = 400;
  // The attention timer restarts at 500 ms with its counter reset, each time the start page is
  // shown.
  if (auto* run = FindControl(L"btn_run")) run->SetTimer(kAttentionTimer, 500);
  m_nAttention = 0;
}

void QevWnd::ShowDownloadPage() {
  if (auto* run = FindControl(L"btn_run")) run->KillTimer(kAttentionTimer);
  ShowControl(m_pLayBefore, false);
  ShowControl(m_pLayCaption, false);
  ShowControl(m_pLayDownload, true);
  ResizeClient(m_rcInitial.Width(), 400);
  m_nCurHeight = 400;
  // The mask is created before it is shown, and the banner follows with the download page.
  CreateMask();
  ShowMask(true);
  ShowBannerWithDownloadPage();
  AnalyticsReporter::Instance().ReportPop("downloading");
}

void QevWnd::ShowFailedPage() {
  if (auto* title = FindControl(L"lbl_title")) title->SetText(m_mgr.m_wstrServerProductName);
  ShowControl(m_pLayBefore, false);
  ShowControl(m_pLayCaption, true);
  ShowControl(m_pLayDownload, false);
  ShowMask(false);
  ShowControl(m_pLayAfter, false);
  ShowControl(m_pLayFailed, true);
  // The progress timer is stopped so no later tick moves the bar on the failed page.
  // m_bFailedShown is atomic because workers read it.
  StopProgressTimer();
  m_bFailedShown = true;
  AnalyticsReporter::Instance().ReportPop("error_installation");
}

void QevWnd::ShowFinishedPage() {
  ShowControl(m_pLayBefore, false);
  ShowControl(m_pLayCaption, true);
  ShowControl(m_pLayDownload, false);
  ShowControl(m_pLayFailed, false);
  ShowMask(false);
  ShowControl(m_pLayAfter, true);
  if (auto* run = FindControl(L"btn_run")) run->KillTimer(kAttentionTimer);
}

void QevWnd::ApplyTexts() {
  static const std::pair<const wchar_t*, const wchar_t*> kTexts[] = {
      {L"btn_install", L"Btn_Install"},        {L"btn_run", L"Btn_Run"},
      {L"btn_settings", L"Btn_Modify"},        {L"lbl_install_dir", L"Lbl_InstallFolder"},
      {L"lbl_language", L"Lbl_selectlang"},    {L"lbl_install_failed", L"install_failed"},
      {L"lbl_tip1", L"if_install_failed_tip"}, {L"lbl_tip2", L"check_network"},
      {L"lbl_tip3", L"check_disk"},            {L"lbl_tip4", L"retry"},
      {L"btn_download_pkg", L"download_pkg"},  {L"lbl_contact", L"report_contact_tip"},
      {L"btn_help", L"get_help"},              {L"btn_send_report", L"send_error_report"},
  };
  for (const auto& [name, key] : kTexts) {
    // A missing control is skipped, so a skin without some of these names still loads.
    if (auto* c = FindControl(name)) c->SetText(m_lang.GetText(key));
  }
  for (const auto& [name, key] : {std::pair{L"edit_contact", L"contact_tip"}, std::pair{L"edit_remark", L"remark_tip"}}) {
    if (auto* edit = FindControlAs<ui::CEditUI>(name)) {
      // Both the placeholder and the tooltip carry the same text.
      edit->SetTipValue(m_lang.GetText(key));
      edit->SetToolTip(m_lang.GetText(key));
    }
  }
  m_wstrTrayTip1 = m_lang.GetText(L"TrayIconTip1");
  m_wstrTrayTip2 = m_lang.GetText(L"TrayIconTip2");
  m_wstrTrayTip3 = m_lang.GetText(L"TrayIconTip3");
  // The progress bar and its two labels are reset, so calling this again clears a running display.
  if (m_pProgress) m_pProgress->SetValue(0);
  for (const wchar_t* name : {L"lbl_progress_tip", L"lbl_progress_value"}) {
    if (auto* c = FindControl(name)) c->SetText(L"");
  }
  // The start page's folder row follows its label's text.
  qevwnd::InstallRowPlacement row;
  LayoutSettingsRow(L"lbl_install_dir", {L"edit_install_dir", L"lbl_folder_bk"}, row);
}

void QevWnd::LayoutAgreementLine() {
  static const std::pair<const wchar_t*, const wchar_t*> kParts[] = {
      {L"lbl_agree", L"main_privacy_tip"}, {L"btn_privacy", L"privacy_wnd_privacy"}, {L"lbl_and", L"privacy_wnd_and"},
      {L"btn_eula", L"privacy_wnd_eula"},  {L"lbl_tail", L"main_privacy_tip_tail"},
  };
  ui::CControlUI* parts[5] = {};
  ui::Size sizes[5] = {};
  for (int i = 0; i < 5; ++i) {
    parts[i] = FindControl(kParts[i].first);
    if (!parts[i]) continue;
    parts[i]->SetTextColor(0xFF747579);
    // An empty text gets zero width but the height of a blank, so the line keeps its height and
    // PlaceAgreementLine sees a zero-width part.
    const std::wstring text = m_lang.GetTextOrEmpty(kParts[i].second);
    parts[i]->SetText(text);
    sizes[i] = text.empty() ? ui::Size{0, parts[i]->MeasureText(L" ").cy} : parts[i]->MeasureText(text);
  }
  const AgreementPlacement p =
      PlaceAgreementLine({sizes[0].cx, sizes[1].cx, sizes[2].cx, sizes[3].cx, sizes[4].cx});
  if (!p.showTail) ShowControl(parts[4], false);
  Log(3, "[INFO] totalWidth = %d", p.total);
  Log(3, "[INFO] firstLineWidth = %d", p.first);
  Log(3, "[INFO] secondLineWidth = %d", p.second);
  const auto place = [](ui::CControlUI* c, ui::Point at, int cx, int cy) {
    if (!c) return;
    c->SetFloat(true);
    c->SetFixedXY(at);
    c->SetFixedWidth(cx);
    c->SetFixedHeight(cy);
  };
  // The checkbox text is cleared, since its label is made of the separate parts placed beside it.
  if (m_pCbxAgree) m_pCbxAgree->SetText(L"");
  place(m_pCbxAgree, p.checkBox, 16, 16);
  // Each part gets 2 px beyond its measured text. The lead is placed here and the loop starts at
  // 1; the tail is skipped whenever it is hidden.
  place(parts[0], p.lead, sizes[0].cx + 2, sizes[0].cy + 2);
  const ui::Point at[5] = {p.lead, p.privacy, p.joiner, p.eula, p.tail};
  for (int i = 1; i < 5; ++i) {
    if (i == 4 && !p.showTail) continue;
    place(parts[i], at[i], sizes[i].cx + 2, sizes[i].cy + 2);
  }
}

void QevWnd::FilterLanglist(const std::wstring& list) {
  if (!m_pCmbLanguage) return;
  // The box is refilled with every language of the table, and entries not in the product's list
  // are then removed.
  m_pCmbLanguage->RemoveAll();
  for (const LangEntry& entry : m_lang.GetLangList()) {
    auto item = std::make_unique<ui::CListLabelElementUI>();
    item->SetText(entry.name);
    item->SetFixedHeight(32);
    m_pCmbLanguage->Add(std::move(item));
  }
  std::wstring selected = m_mgr.m_runConfig.SelectLang;
  const std::vector<std::wstring> wanted = SplitList(list);
  if (!wanted.empty()) {
    // Removal runs backwards so removing index i does not shift entries still to be visited. An
    // empty list keeps every entry.
    for (int i = m_pCmbLanguage->GetCount() - 1; i >= 0; --i) {
      const std::wstring text = m_pCmbLanguage->GetItemAt(i)->GetText();
      if (std::find(wanted.begin(), wanted.end(), text) != wanted.end()) continue;
      m_pCmbLanguage->RemoveAt(i);
      if (text == m_lang.GetCurrentLang()) {
        Log(3, "[INFO] FilterLanglist set: %d", i);
        // When the current language is removed, the first listed name is taken as written.
        // Example: list "English,Deutsch" with current "Français" selects English.
        selected = wanted.front();
        m_lang.SetCurrentLang(selected);
      }
    }
  }
  m_mgr.m_runConfig.Set(&RunConfig::SelectLang, selected);
  // The selection is matched by text. When no remaining entry matches, nothing is selected.
  for (int i = 0; i < m_pCmbLanguage->GetCount(); ++i) {
    if (m_pCmbLanguage->GetItemAt(i)->GetText() != selected) continue;
    m_pCmbLanguage->SelectItem(i, false);
    Log(3, "[INFO] FilterLanglist select: %d", i);
    break;
  }
}

void QevWnd::OnLanguageChosen() {
  if (!m_pCmbLanguage) return;
  const int sel = m_pCmbLanguage->GetCurSel();
  if (sel < 0) return;
  const std::wstring name = m_pCmbLanguage->GetItemAt(sel)->GetText();
  // Only the stored choice and the table change here; no control text is reapplied.
  m_mgr.m_runConfig.Set(&RunConfig::SelectLang, name);
  m_lang.SetCurrentLang(name);
}

void QevWnd::ShowExtendAera(int kind) {
  Log(3, "[INFO] ShowExtendAera, flag=[%d].", kind);
  const auto installRow = [this](bool show) {
    for (const wchar_t* name : {L"lbl_install_dir", L"edit_install_dir", L"btn_select_dir"}) {
      ShowControl(FindControl(name), show);
    }
  };
  const auto languageRow = [this](bool show) {
    ShowControl(FindControl(L"cmb_language"), show);
    ShowControl(FindControl(L"lbl_language"), show);
  };
  const int width = m_rcInitial.Width();
  // Kind 0 folds to 400, kind 1 unfolds the settings to 440 or 472, and kinds 2 and 3 show the
  // licence or privacy view at 536. Any other kind is ignored. Controls change only when the
  // height differs, but the kind is always recorded.
  if (kind == 0) {
    if (m_nCurHeight != 400) {
      ShowControl(FindControl(L"btn_downIcon"), true);
      ShowControl(FindControl(L"btn_upIcon"), false);
      installRow(false);
      ShowControl(m_pLayLicense, false);
      languageRow(false);
      ResizeClient(width, 400);
      m_nCurHeight = 400;
    }
    m_nExtendKind = 0;
    return;
  }
  if (kind == 1) {
    const std::wstring offerText = CompanionOfferText();
    // Kind 1's height must stay equal to SettingsHeight. When the height already matches, the
    // companion checkbox text is not refreshed.
    const int target = offerText.empty() ? 440 : 472;
    if (target != m_nCurHeight) {
      ShowControl(FindControl(L"btn_downIcon"), false);
      ShowControl(FindControl(L"btn_upIcon"), true);
      installRow(true);
      ShowControl(m_pLayLicense, false);
      languageRow(false);
      if (m_pCbxExtInstall) m_pCbxExtInstall->SetText(offerText);
      ResizeClient(width, target);
      m_nCurHeight = target;
    }
    m_nExtendKind = 1;
    return;
  }
  if (kind != 2 && kind != 3) return;
  if (m_pWebLicense) {
    // The server's licence address is the preparation's to settle; until it has, the
    // product's own one is shown (never the address half-written, nor an empty one).
    const std::wstring licence = m_bPrepareDone ? m_mgr.m_wstrLicenseUrl : m_mgr.m_product.Url_License;
    // The view is navigated on every call, even when the height is already 536, so switching
    // between 2 and 3 changes the anchor.
    m_pWebLicense->Navigate(licence + (kind == 2 ? L"#license" : L"#privacy"));
    m_pWebLicense->SetUserData(kind == 2 ? L"protocol" : L"privacy");
    m_pWebLicense->Refresh();
  }
  if (m_nCurHeight != 536) {
    ShowControl(FindControl(L"btn_upIcon"), false);
    ShowControl(FindControl(L"btn_downIcon"), true);
    ShowControl(m_pLayLicense, true);
    installRow(false);
    languageRow(false);
    ResizeClient(width, 536);
    m_nCurHeight = 536;
  }
  m_nExtendKind = kind;
}

std::wstring QevWnd::CompanionOfferText() {
  // The companion offer applies only when it was offered and the companion is not there yet.
  const bool offer = m_bExtOfferShown && !IsProductInstalled(m_mgr.m_product.ProductBrand, kCompanionProductId);
  // An empty result means no companion line. ShowExtendAera(1) and SettingsHeight pick 440 or 472
  // from this.
  return offer ? m_lang.GetText(L"Lbl_Install_Obx") : std::wstring();
}

int QevWnd::SettingsHeight() { return CompanionOfferText().empty() ? 440 : 472; }

void QevWnd::ShowCompanionOffer() {
  m_bExtOfferShown = true;
  // The privacy-postponed page has no start page to offer it on.
  if (m_pCbxExtInstall && !m_bPrivacy) m_pCbxExtInstall->SetVisible(true);
}

void QevWnd::SetTaskbar(ui::TaskbarState state, int percent) {
  Context().Backend().Shell().SetTaskbarProgress(this, state, percent);
}

void QevWnd::BringForwardForFailure() {
  // The tray icon is removed first, then the window is shown, raised and centred so the failure is
  // seen.
  DeleteTrayIcon();
  ShowWindow(true);
  BringToFront();
  CenterWindow();
}

bool QevWnd::WheelGoesToDefault(const ui::CControlUI* under) {
  // Null or hidden controls never take the wheel from the toolkit.
  return under && under->IsShown() && under->GetName() == L"ie";
}
