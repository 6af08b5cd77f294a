#pragma once
// Reads a skin file: the "Window" element's attributes, its numbered fonts and the control
// tree. Elements the toolkit does not know are offered to the window's control factory and
// skipped (with their children) when it has none; attributes it does not know are ignored.
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "ui/toolkit/Containers.h"
#include "ui/toolkit/TextMetrics.h"

namespace ui {

struct WindowAttributes {
  Size size;
  Size minSize;
  Color bkColor = 0;
  bool bkTrans = false;
  bool showShadow = false;
  Color shadowColor = 0xFF000000;
  int shadowDarkness = 0;
  Rect shadowPosition;
  int shadowSize = 0;
  Rect shadowCorner;
  Rect caption;     // draggable band insets
  Size roundCorner;
  Color focusColor = 0;  // the keyboard focus ring; 0: the toolkit's accent
};

struct SkinDocument {
  WindowAttributes window;
  std::map<int, FontDesc> fonts;
  int defaultFont = -1;  // id of the font marked "default", -1 when none
  std::unique_ptr<CControlUI> root;
};

// Answers an element name the toolkit does not know; nullptr: skip the element.
using ControlFactory = std::function<std::unique_ptr<CControlUI>(std::wstring_view className)>;

// The built-in kinds by element name (without regard to case); nullptr when not built in.
std::unique_ptr<CControlUI> CreateBuiltinControl(std::wstring_view className);

// Deeper trees are refused: no skin needs them, and a hostile one must not exhaust the stack.
constexpr int kMaxSkinDepth = 64;

// False with a reason when the text is not well-formed XML, the root is not "Window" or it
// holds no control.
bool BuildSkin(std::wstring_view xml, const ControlFactory& factory, SkinDocument& out, std::string& error);

}  // namespace ui
