/*
 * Turns skin XML into a SkinDocument. BuildSkin checks for a root Window element, reads its
 * attributes through ReadWindow and collects Font elements through ReadFont. The first other child
 * (not Default or Image) that yields a control becomes the tree through ReadControl. ReadControl
 * creates each element's control from the built-in kinds or the factory, applies the known
 * attributes in list order and recurses into containers. The error string shared through Reader
 * stops the whole build, and out is assigned only on success, so it keeps its old contents on
 * failure.
 */
#include "ui/toolkit/SkinBuilder.h"

#include "config/XmlDocument.h"
#include "platform/TextConv.h"
#include "ui/toolkit/Combo.h"
#include "ui/toolkit/Controls.h"

namespace ui {
namespace {

// Every attribute a control kind understands. The reader asks for each by name, so the
// order here is the order they are applied in: placement first, then looks.
constexpr const wchar_t* kControlAttributes[] = {
    L"name", L"float", L"pos", L"width", L"height", L"padding", L"inset", L"childpadding", L"selectedid",
    L"visible", L"enabled", L"mouse", L"text", L"font", L"textcolor", L"disabledtextcolor", L"hottextcolor",
    L"pushedtextcolor", L"align", L"textpadding", L"wordbreak", L"showhtml", L"cursor", L"bkcolor",
    L"hotbkcolor", L"pushedbkcolor", L"bkimage", L"normalimage", L"hotimage", L"pushedimage", L"disabledimage",
    L"focusedimage", L"selectedimage", L"selectedhotimage", L"foreimage", L"bordersize", L"bordercolor",
    L"borderround", L"readonly", L"password", L"multiline", L"wantreturn", L"tipvalue", L"tipvaluecolor",
    L"maxchar", L"min", L"max", L"value", L"hor", L"selected", L"tooltip", L"userdata", L"clsid",
    L"delaycreate", L"itemtextpadding", L"itemselectedbkcolor", L"itemhotbkcolor", L"dropboxsize",
    // What a screen reader calls the control where its looks do not say (kept, read by the backend).
    L"accname", L"accrole",
};

// Bundles what every recursion level needs; error refers to the caller's string, so a failure deep
// in the tree is seen at every level.
struct Reader {
  XmlDocument& doc;
  const ControlFactory& factory;
  std::string& error;
};

void ApplyAttributes(XmlDocument& doc, CControlUI& control) {
  for (const wchar_t* name : kControlAttributes) {
    // The reader cannot tell an empty attribute from a missing one; both change nothing.
    const std::wstring value = doc.GetAttrib(name);
    // Every listed name is offered to every control kind, and the result of SetAttribute is not
    // checked.
    if (!value.empty()) control.SetAttribute(name, value);
  }
}

// Builds the control at the document's current position and its children.
std::unique_ptr<CControlUI> ReadControl(Reader& r, int depth) {
  if (depth > kMaxSkinDepth) {
    r.error = "skin nested too deeply";
    return nullptr;
  }
  const std::wstring tag = r.doc.GetTagName();
  std::unique_ptr<CControlUI> control = CreateBuiltinControl(tag);
  // Built-in kinds are tried first, so a factory cannot replace a built-in element name.
  if (!control && r.factory) control = r.factory(tag);
  // An element neither the built-ins nor the factory can create is dropped with its whole subtree,
  // without an error.
  if (!control) return nullptr;
  ApplyAttributes(r.doc, *control);
  auto* container = dynamic_cast<CContainerUI*>(control.get());
  // Only containers get children; elements nested under a leaf control are not read.
  if (!container) return control;
  r.doc.ResetChildPos();
  while (r.doc.FindChildElem()) {
    r.doc.IntoElem();
    std::unique_ptr<CControlUI> child = ReadControl(r, depth + 1);
    r.doc.OutOfElem();
    // An error in any descendant discards this whole subtree, and nullptr propagates upward.
    if (!r.error.empty()) return nullptr;
    if (child) container->Add(std::move(child));
  }
  return control;
}

void ReadWindow(XmlDocument& doc, WindowAttributes& w) {
  Size s;
  Rect rc;
  Color c = 0;
  bool b = false;
  int n = 0;
  // Each attribute is applied only when it parses, so a missing or malformed one leaves the
  // WindowAttributes default.
  if (ParseSize(doc.GetAttrib(L"size"), s)) w.size = s;
  if (ParseSize(doc.GetAttrib(L"mininfo"), s)) w.minSize = s;
  if (ParseColor(doc.GetAttrib(L"bkcolor"), c)) w.bkColor = c;
  if (ParseBool(doc.GetAttrib(L"bktrans"), b)) w.bkTrans = b;
  if (ParseBool(doc.GetAttrib(L"showshadow"), b)) w.showShadow = b;
  if (ParseColor(doc.GetAttrib(L"shadowcolor"), c)) w.shadowColor = c;
  if (ParseColor(doc.GetAttrib(L"focuscolor"), c)) w.focusColor = c;
  if (ParseInt(doc.GetAttrib(L"shadowdarkness"), n)) w.shadowDarkness = n;
  if (ParseRect(doc.GetAttrib(L"shadowposition"), rc)) w.shadowPosition = rc;
  if (ParseInt(doc.GetAttrib(L"shadowsize"), n)) w.shadowSize = n;
  if (ParseRect(doc.GetAttrib(L"shadowcorner"), rc)) w.shadowCorner = rc;
  if (ParseRect(doc.GetAttrib(L"caption"), rc)) w.caption = rc;
  if (ParseSize(doc.GetAttrib(L"roundcorner"), s)) w.roundCorner = s;
}

bool ReadFont(XmlDocument& doc, FontDesc& f, bool& isDefault) {
  int n = 0;
  bool b = false;
  if (!ParseInt(doc.GetAttrib(L"id"), n) || n < 0) return false;
  f.id = n;
  f.name = doc.GetAttrib(L"name");
  // The id is required and must be non-negative, while a size outside 1..399 leaves FontDesc's
  // default size in place.
  if (ParseInt(doc.GetAttrib(L"size"), n) && n > 0 && n < 400) f.size = n;
  if (ParseBool(doc.GetAttrib(L"bold"), b)) f.bold = b;
  if (ParseBool(doc.GetAttrib(L"italic"), b)) f.italic = b;
  if (ParseBool(doc.GetAttrib(L"underline"), b)) f.underline = b;
  // A font is the default only when the attribute parses as true.
  isDefault = ParseBool(doc.GetAttrib(L"default"), b) && b;
  return true;
}

}  // namespace

std::unique_ptr<CControlUI> CreateBuiltinControl(std::wstring_view className) {
  // Matching is ASCII case-insensitive, so "Button" and "BUTTON" both give a CButtonUI; "text" is
  // an alias for Label and "option" for CheckBox.
  const std::wstring k = plat::ToLowerAscii(className);
  if (k == L"control") return std::make_unique<CControlUI>();
  if (k == L"container") return std::make_unique<CContainerUI>();
  if (k == L"verticallayout") return std::make_unique<CVerticalLayoutUI>();
  if (k == L"horizontallayout") return std::make_unique<CHorizontalLayoutUI>();
  if (k == L"tablayout") return std::make_unique<CTabLayoutUI>();
  if (k == L"label" || k == L"text") return std::make_unique<CLabelUI>();
  if (k == L"button") return std::make_unique<CButtonUI>();
  if (k == L"checkbox" || k == L"option") return std::make_unique<CCheckBoxUI>();
  if (k == L"edit") return std::make_unique<CEditUI>();
  if (k == L"richedit") return std::make_unique<CRichEditUI>();
  if (k == L"combo") return std::make_unique<CComboUI>();
  if (k == L"progress") return std::make_unique<CProgressUI>();
  return nullptr;
}

bool BuildSkin(std::wstring_view xml, const ControlFactory& factory, SkinDocument& out, std::string& error) {
  error.clear();
  XmlDocument doc;
  if (!doc.SetDoc(std::wstring(xml))) {
    error = "not well-formed XML";
    return false;
  }
  if (!doc.FindElem() || plat::ToLowerAscii(doc.GetTagName()) != L"window") {
    error = "root element is not Window";
    return false;
  }
  SkinDocument result;
  ReadWindow(doc, result.window);
  Reader reader{doc, factory, error};
  doc.ResetChildPos();
  while (doc.FindChildElem()) {
    doc.IntoElem();
    const std::wstring tag = plat::ToLowerAscii(doc.GetTagName());
    if (tag == L"font") {
      FontDesc f;
      bool isDefault = false;
      if (ReadFont(doc, f, isDefault)) {
        // A later font with the same id replaces the earlier one.
        result.fonts[f.id] = f;
        if (isDefault) result.defaultFont = f.id;
      }
    } else if (tag != L"default" && tag != L"image" && !result.root) {
      // The build starts at depth 1, and once a root exists the remaining control elements are
      // ignored.
      result.root = ReadControl(reader, 1);
    }
    doc.OutOfElem();
    if (!error.empty()) return false;
  }
  if (!result.root) {
    error = "no control in the skin";
    return false;
  }
  out = std::move(result);
  return true;
}

}  // namespace ui
