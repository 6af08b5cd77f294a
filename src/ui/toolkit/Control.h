#pragma once
// The base of every control of a skin: name, text, state, the attributes all kinds share,
// its place in the tree and the operations every window uses. Kinds add their own
// operations in Controls.h, Containers.h, Combo.h and WebBrowser.h.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "ui/toolkit/Geometry.h"
#include "ui/toolkit/Markup.h"
#include "ui/toolkit/SkinValues.h"
#include "ui/toolkit/TextMetrics.h"

namespace ui {

class CControlUI;
class CContainerUI;

// What a control needs from the window that holds it.
class IControlHost {
 public:
  virtual ~IControlHost() = default;
  // layout: the control's size or place may have changed.
  virtual void Invalidate(CControlUI* control, bool layout) = 0;
  virtual void SendNotify(CControlUI* control, std::wstring_view type, uint64_t wParam = 0, int64_t lParam = 0) = 0;
  virtual bool SetControlTimer(CControlUI* control, uint32_t id, uint32_t periodMs) = 0;
  virtual bool KillControlTimer(CControlUI* control, uint32_t id) = 0;
  // The font of that id; the default font for -1 or an id the skin does not declare.
  virtual const FontDesc& GetFontDesc(int id) const = 0;
  virtual ITextMetrics& Metrics() = 0;
  virtual void EnsureLayout() = 0;
  // Called as a control leaves the tree: hot, pushed and focus state and its timers go.
  virtual void ControlRemoved(CControlUI* control) = 0;
};

// The images a control may carry, by attribute name.
enum class ImageSlot { Bk, Normal, Hot, Pushed, Disabled, Focused, Selected, SelectedHot, Fore, Count };
// "bkimage" -> Bk ...; false for a name that is not an image attribute.
bool ImageSlotOf(std::wstring_view attribute, ImageSlot& slot);

class CControlUI {
 public:
  CControlUI();
  virtual ~CControlUI();
  CControlUI(const CControlUI&) = delete;
  CControlUI& operator=(const CControlUI&) = delete;

  // The element name this kind is written as in a skin ("Label", "Button", ...).
  virtual std::wstring_view GetClass() const { return L"Control"; }

  const std::wstring& GetName() const { return m_name; }
  void SetName(std::wstring name) { m_name = std::move(name); }

  const std::wstring& GetText() const { return m_text; }
  virtual void SetText(const std::wstring& text);
  // The runs to paint: the markup parsed when "showhtml" is set, else one plain run.
  std::vector<TextRun> GetTextRuns() const;

  bool IsVisible() const { return m_visible; }
  virtual void SetVisible(bool visible);
  // Visible itself and every parent visible.
  bool IsShown() const;
  bool IsEnabled() const { return m_enabled; }
  virtual void SetEnabled(bool enabled);
  bool IsMouseEnabled() const { return m_mouse; }

  // Skin attribute names and value formats; unknown names are kept and change nothing.
  // Returns false when the value of a known attribute is malformed (it is then ignored).
  virtual bool SetAttribute(std::wstring_view name, std::wstring_view value);
  // The last value set for the attribute (skin or run time); empty when never set.
  std::wstring GetAttribute(std::wstring_view name) const;

  // Placement. A floating control sits at its fixed position inside its parent; a
  // non-floating one is placed by its parent's layout, sized by its fixed width and height
  // where they are set (0: take a share of what is left).
  bool IsFloat() const { return m_float; }
  void SetFloat(bool f);
  Point GetFixedXY() const { return m_fixedXY; }
  void SetFixedXY(Point p);
  int GetFixedWidth() const { return m_fixedWidth; }
  void SetFixedWidth(int cx);
  int GetFixedHeight() const { return m_fixedHeight; }
  void SetFixedHeight(int cy);
  const Rect& GetPadding() const { return m_padding; }
  // Where the last layout put the control, in window coordinates.
  const Rect& GetPos() const;
  void SetPos(const Rect& rc) { m_rcItem = rc; }  // the layout's output only
  int GetWidth() const { return GetPos().Width(); }
  int GetHeight() const { return GetPos().Height(); }

  int GetFont() const { return m_font; }
  const std::wstring& GetUserData() const { return m_userData; }
  void SetUserData(std::wstring data) { m_userData = std::move(data); }
  const std::wstring& GetToolTip() const { return m_toolTip; }
  void SetToolTip(std::wstring tip) { m_toolTip = std::move(tip); }

  // Delivered as the notification "timer" with the id in wParam. False without a window.
  bool SetTimer(uint32_t id, uint32_t periodMs);
  bool KillTimer(uint32_t id);

  // Text in this control's font: one line, or broken at width (height only).
  Size MeasureText(std::wstring_view text);
  int MeasureWrappedText(std::wstring_view text, int width);

  // Looks.
  Color GetTextColor() const { return m_textColor; }
  void SetTextColor(Color c);
  Color GetDisabledTextColor() const { return m_disabledTextColor; }
  Color GetHotTextColor() const { return m_hotTextColor; }
  Color GetPushedTextColor() const { return m_pushedTextColor; }
  Color GetBkColor() const { return m_bkColor; }
  Color GetHotBkColor() const { return m_hotBkColor; }
  Color GetPushedBkColor() const { return m_pushedBkColor; }
  Color GetBorderColor() const { return m_borderColor; }
  int GetBorderSize() const { return m_borderSize; }
  int GetBorderRound() const { return m_borderRound; }
  unsigned GetAlign() const { return m_align; }
  const Rect& GetTextPadding() const { return m_textPadding; }
  bool IsWordBreak() const { return m_wordBreak; }
  bool IsShowHtml() const { return m_showHtml; }
  bool IsHandCursor() const { return m_handCursor; }
  const ImageDesc& GetImage(ImageSlot slot) const { return m_images[static_cast<size_t>(slot)]; }

  // Interaction state, kept by the window.
  bool IsHot() const { return m_hot; }
  bool IsPushed() const { return m_pushed; }
  bool IsFocused() const { return m_focused; }
  void SetHot(bool v) { m_hot = v; }
  void SetPushed(bool v) { m_pushed = v; }
  void SetFocused(bool v) { m_focused = v; }
  // Takes keyboard focus when clicked (edits).
  virtual bool WantsFocus() const { return false; }
  // A click on the control: buttons notify "click", check boxes toggle first.
  virtual void Activate() {}
  // Clicks and hover land on it (false for plain labels and layouts).
  virtual bool IsInteractive() const { return false; }

  // Tree.
  CContainerUI* GetParent() const { return m_parent; }
  void SetParent(CContainerUI* parent) { m_parent = parent; }
  IControlHost* GetHost() const { return m_host; }
  virtual void SetHost(IControlHost* host);
  // This control or a descendant of that name; nullptr when none.
  virtual CControlUI* FindControl(std::wstring_view name);
  // The deepest shown, mouse-enabled control under p (window coordinates).
  virtual CControlUI* FindControlAt(Point p);
  // Every control of the subtree in paint order (parents before children).
  virtual void Collect(std::vector<CControlUI*>& out);

 protected:
  void Invalidate(bool layout = false);
  void Notify(std::wstring_view type, uint64_t wParam = 0, int64_t lParam = 0);

 private:
  std::wstring m_name;
  std::wstring m_text;
  std::wstring m_userData;
  std::wstring m_toolTip;
  std::map<std::wstring, std::wstring, std::less<>> m_attributes;
  bool m_visible = true;
  bool m_enabled = true;
  bool m_mouse = true;
  bool m_float = false;
  Point m_fixedXY;
  int m_fixedWidth = 0;
  int m_fixedHeight = 0;
  Rect m_padding;
  Rect m_rcItem;
  int m_font = -1;
  Color m_textColor = 0;
  Color m_disabledTextColor = 0;
  Color m_hotTextColor = 0;
  Color m_pushedTextColor = 0;
  Color m_bkColor = 0;
  Color m_hotBkColor = 0;
  Color m_pushedBkColor = 0;
  Color m_borderColor = 0;
  int m_borderSize = 0;
  int m_borderRound = 0;
  unsigned m_align = ALIGN_LEFT | ALIGN_VCENTER;
  Rect m_textPadding;
  bool m_wordBreak = false;
  bool m_showHtml = false;
  bool m_handCursor = false;
  ImageDesc m_images[static_cast<size_t>(ImageSlot::Count)];
  bool m_hot = false;
  bool m_pushed = false;
  bool m_focused = false;
  CContainerUI* m_parent = nullptr;
  IControlHost* m_host = nullptr;
};

}  // namespace ui
