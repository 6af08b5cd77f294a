/*
 * Sets up a headless toolkit for one test. Each ToolkitTest owns a sandbox, a message loop whose
 * clock moves only when the test calls Advance, a recording backend on that loop, and a skin
 * package that tests fill with AddSkin before any window is created. TestWindow loads a named skin
 * and records what reaches it: notifications, clicks, timer messages and keys. It closes itself
 * with a fixed code for each of four button names. kDialogSkin is the shared 300 by 200 skin that
 * gives every control kind a known position.
 */
#pragma once
// A headless toolkit for one test: a sandbox (windows publish themselves in its runtime
// folder), a message loop on a clock the test moves by hand, the recording backend and a
// skin package the test fills.
#include <chrono>
#include <string>
#include <vector>

#include "platform/MessageLoopHeadless.h"
#include "platform/TextConv.h"
#include "support/Sandbox.h"
#include "ui/toolkit/UiContext.h"
#include "ui/toolkit/WebBrowser.h"
#include "ui/toolkit/WindowUI.h"
#include "ui/toolkit/headless/HeadlessBackend.h"

namespace uitest {

// The window every toolkit test builds from a skin file. Its vectors let a test check which path
// an event took: the notify map, OnClick, the full message handler or the key filter.
class TestWindow : public ui::CWindowUI {
 public:
  TestWindow(ui::CUiContext& context, std::wstring skinFile) : CWindowUI(context), m_skinFile(std::move(skinFile)) {}

  std::string GetWindowClassName() const override { return "qev_test"; }
  std::wstring GetSkinFile() override { return m_skinFile; }
  void InitWindow() override { ++inits; }
  // Each notification is stored as "type:sender" and then passed on to the base class, so
  // message-map entries and OnClick still run. The sender part is empty when there is no sender.
  void Notify(ui::TNotifyUI& msg) override {
    std::string sender = msg.pSender ? plat::WideToUtf8(msg.pSender->GetName()) : "";
    // wParam is appended only when it is non-zero, so an itemselect for index 1 reads
    // "itemselect:cmb_language:1", while an index 0 would add nothing.
    events.push_back(plat::WideToUtf8(msg.sType) + ":" + sender + (msg.wParam ? ":" + std::to_string(msg.wParam) : ""));
    CWindowUI::Notify(msg);
  }
  // Every click is recorded first. Only btn_ok, btn_cancel, btn_gray and btn_close then close the
  // window, with IDOK, IDCANCEL, ID_GRAY and ID_CLOSE_BUTTON; any other name is only recorded.
  void OnClick(ui::TNotifyUI& msg) override {
    clicks.push_back(plat::WideToUtf8(msg.pSender->GetName()));
    const std::wstring& name = msg.pSender->GetName();
    if (name == L"btn_ok") Close(ui::IDOK);
    else if (name == L"btn_cancel") Close(ui::IDCANCEL);
    else if (name == L"btn_gray") Close(ui::ID_GRAY);
    else if (name == L"btn_close") Close(ui::ID_CLOSE_BUTTON);
  }
  // The WebBrowserEx tag in a skin is matched without regard to case. Any other tag the toolkit
  // does not know gets nullptr from here.
  std::unique_ptr<ui::CControlUI> CreateControl(std::wstring_view name) override {
    if (plat::EqualsNoCase(name, L"WebBrowserEx")) return std::make_unique<ui::CWebBrowserUI>();
    return nullptr;
  }
  int64_t HandleCustomMessage(const plat::Message& m, bool& handled) override {
    if (m.message == plat::WM_TIMER) timers.push_back(static_cast<uint32_t>(m.wParam));
    // Only WM_TIMER is marked handled, and 0 is returned for every message.
    handled = m.message == plat::WM_TIMER;
    return 0;
  }
  bool MessageFilter(const ui::KeyEvent& key) override {
    keys.push_back(key.key);
    // Escape is the only key reported as filtered. Every key is recorded, filtered or not.
    return key.key == ui::VK_ESCAPE;
  }

  int inits = 0;
  std::vector<std::string> events;  // "type:sender[:wParam]"
  std::vector<std::string> clicks;  // senders that reached OnClick
  std::vector<uint32_t> timers;     // WM_TIMER ids seen by the full message handler
  std::vector<uint32_t> keys;

 private:
  std::wstring m_skinFile;
};

class ToolkitTest : public ::testing::Test {
 protected:
  // Moves only the fake clock. Timers that fall due still fire only when the test next runs the
  // loop.
  void Advance(int ms) { m_now += std::chrono::milliseconds(ms); }
  void AddSkin(const std::string& name, const std::string& xml) { skin.AddFile(name, xml); }

  qevtest::Sandbox box;
  std::chrono::steady_clock::time_point m_now = std::chrono::steady_clock::now();
  // Members are built in the order they are declared. m_now must exist before the loop whose clock
  // reads it, the loop before the backend, and the skin before the context that uses both.
  plat::CHeadlessMessageLoop loop{[this] { return m_now; }};
  ui::CHeadlessBackend backend{loop};
  ui::CSkinPackage skin;
  ui::CUiContext context{backend, skin};
};

// A dialog-sized skin with one control of every kind.
inline const char* const kDialogSkin = R"(<?xml version="1.0" encoding="utf-8"?>
<Window size="300,200" caption="0,0,0,30">
  <Font id="1" name="Noto Sans" size="16" bold="true"/>
  <VerticalLayout name="root">
    <HorizontalLayout name="lay_caption" height="30">
      <Label name="lbl_title" text="Title"/>
      <Button name="btn_close" width="30"/>
    </HorizontalLayout>
    <Container name="body">
      <Button name="btn_ok" float="true" pos="10,10,90,40" text="OK" font="1"/>
      <Button name="btn_cancel" float="true" pos="100,10,180,40" text="Cancel"/>
      <Button name="btn_gray" float="true" pos="190,10,270,40" text="Later"/>
      <Label name="lbl_cover" float="true" pos="100,10,180,40" visible="false"/>
      <CheckBox name="cbx_agree" float="true" pos="10,50,26,66"/>
      <Edit name="edit_contact" float="true" pos="10,80,200,104" tipvalue="mail"/>
      <Edit name="edit_path" float="true" pos="10,110,200,134" readonly="true" text="/opt/"/>
      <Combo name="cmb_language" float="true" pos="210,80,290,104"/>
      <Progress name="progress" float="true" pos="10,140,290,146"/>
      <WebBrowserEx name="web_banner" float="true" pos="10,150,290,190"/>
    </Container>
  </VerticalLayout>
</Window>)";

}  // namespace uitest
