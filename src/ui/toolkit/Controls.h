#pragma once
// The leaf kinds: "Label", "Button", "CheckBox" (and "Option"), "Edit", "RichEdit",
// "Progress" and the list item of a combo box.
#include "ui/toolkit/Control.h"

namespace ui {

class CLabelUI : public CControlUI {
 public:
  std::wstring_view GetClass() const override { return L"Label"; }
};

class CButtonUI : public CLabelUI {
 public:
  std::wstring_view GetClass() const override { return L"Button"; }
  bool IsInteractive() const override { return true; }
  void Activate() override;
  // Shortcuts for the state images; an empty text removes the image.
  void SetNormalImage(std::wstring_view desc) { SetAttribute(L"normalimage", desc); }
  void SetHotImage(std::wstring_view desc) { SetAttribute(L"hotimage", desc); }
  void SetPushedImage(std::wstring_view desc) { SetAttribute(L"pushedimage", desc); }
  void SetFocusedImage(std::wstring_view desc) { SetAttribute(L"focusedimage", desc); }
};

// A button with a selected state; a click toggles it, raising "selectchanged", then "click".
class CCheckBoxUI : public CButtonUI {
 public:
  std::wstring_view GetClass() const override { return L"CheckBox"; }
  bool IsSelected() const { return m_selected; }
  void Selected(bool selected, bool notify = true);
  void Activate() override;
  bool SetAttribute(std::wstring_view name, std::wstring_view value) override;

 private:
  bool m_selected = false;
};

// One line of text input. The text is the control's text; the backend edits it.
class CEditUI : public CLabelUI {
 public:
  std::wstring_view GetClass() const override { return L"Edit"; }
  bool IsInteractive() const override { return true; }
  bool WantsFocus() const override { return IsEnabled(); }
  bool IsReadOnly() const { return m_readOnly; }
  void SetReadOnly(bool readOnly);
  bool IsPassword() const { return m_password; }
  // Shown, in its own colour, while the text is empty.
  const std::wstring& GetTipValue() const { return m_tipValue; }
  void SetTipValue(const std::wstring& tip);
  Color GetTipValueColor() const { return m_tipValueColor; }
  int GetMaxChar() const { return m_maxChar; }
  bool SetAttribute(std::wstring_view name, std::wstring_view value) override;
  // Text typed by the user: stored, then "textchanged" (nothing when it did not change).
  void SetTextFromUser(const std::wstring& text);

 private:
  bool m_readOnly = false;
  bool m_password = false;
  std::wstring m_tipValue;
  Color m_tipValueColor = 0xFFA0A4AA;
  int m_maxChar = 255;
};

// Several lines of text input, or read-only message text.
class CRichEditUI : public CEditUI {
 public:
  std::wstring_view GetClass() const override { return L"RichEdit"; }
  bool IsMultiLine() const { return m_multiLine; }
  bool WantsReturn() const { return m_wantReturn; }
  bool SetAttribute(std::wstring_view name, std::wstring_view value) override;

 private:
  bool m_multiLine = true;
  bool m_wantReturn = false;
};

class CProgressUI : public CLabelUI {
 public:
  std::wstring_view GetClass() const override { return L"Progress"; }
  int GetMinValue() const { return m_min; }
  int GetMaxValue() const { return m_max; }
  int GetValue() const { return m_value; }
  // Clamped to [min, max].
  void SetValue(int value);
  bool IsHorizontal() const { return m_horizontal; }
  bool SetAttribute(std::wstring_view name, std::wstring_view value) override;

 private:
  int m_min = 0;
  int m_max = 100;
  int m_value = 0;
  bool m_horizontal = true;
};

// One entry of a combo box's list.
class CListLabelElementUI : public CLabelUI {
 public:
  std::wstring_view GetClass() const override { return L"ListLabelElement"; }
};

}  // namespace ui
