/*
 * Gives a custom-drawn toolkit window an ATK tree that screen readers can walk. A GtkFixed
 * subclass makes GTK create a panel accessible, which owns a Tree of Nodes mirroring the readable
 * controls. Sync walks the control tree into Wants (Build), reconciles them with the existing
 * Nodes (Apply), and pushes role, name, value and state changes (Update), throttling frequent ones
 * through a timer. The Tree exists only once an assistive technology asks for the panel, so
 * SyncAccessible does nothing before that. DetachAccessible must run before the surface goes away.
 * Clicks requested through AtkAction run later from the main loop.
 */
#include "ui/toolkit/gtk/GtkAccessible.h"

#include <gtk/gtk-a11y.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <climits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/TextConv.h"
#include "ui/toolkit/Combo.h"
#include "ui/toolkit/Containers.h"
#include "ui/toolkit/Controls.h"
#include "ui/toolkit/WebBrowser.h"
#include "ui/toolkit/WindowUI.h"
#include "ui/toolkit/gtk/GtkSurface.h"

namespace {

struct Tree;

// One accessible of the tree: a control of ours, or the real widget of an edit or web view.
struct Node {
  // Back pointer used by the ATK callbacks to find the surface through the panel.
  Tree* tree = nullptr;
  // Key of the node in Tree::nodes. Dereferenced only while the window's tree still holds it.
  ui::CControlUI* control = nullptr;
  AtkObject* obj = nullptr;  // one reference held
  // True for an edit's or web view's own accessible, which is only reparented and named, never
  // given our role or states.
  bool native = false;
  // The GType the object was created as. A mismatch with the current want forces a new object.
  GType type = 0;
  Node* parent = nullptr;  // nullptr: directly under the window's panel
  std::vector<Node*> children;
  // Trails the control's name while throttled, so a difference still pending keeps Sync
  // rescheduling.
  std::string name;  // as last told
  double value = 0, minValue = 0, maxValue = 0;
  // Bitmask indexed like kStates. It is what ref_state_set reports between syncs.
  unsigned states = 0;
  // Far in the past, so the first comparison passes: now minus this cannot overflow for monotonic
  // milliseconds and is well over kTellEveryMs.
  int64_t nameToldAt = INT64_MIN / 2;
  int64_t valueToldAt = INT64_MIN / 2;
  // Cleared at the start of each Sync and set by Apply. Nodes left unseen are retired and erased.
  bool seen = false;
};

struct Tree {
  // The panel's AtkObject. It is the parent of every top-level node.
  AtkObject* self = nullptr;  // the panel (the GtkFixed's accessible)
  // Owns every node. Parent and child pointers are all views into this map.
  std::map<ui::CControlUI*, std::unique_ptr<Node>> nodes;
  std::vector<Node*> top;
  // Id of the one pending delayed Sync, or 0 when none is pending.
  guint timer = 0;
  // Set by DetachAccessible, so SurfaceOf yields nullptr for as long as the panel lives on.
  bool detached = false;
};

}  // namespace

// --- GObject types, at global scope as their macros want ---

struct QevFixed {
  GtkFixed parent;
  // Set by NewAccessibleFixed and cleared by DetachAccessible. It is read by SurfaceOf through the
  // panel's widget.
  ui::CGtkSurface* surface;
};
struct QevFixedClass {
  GtkFixedClass parent_class;
};

struct QevPanelAccessible {
  GtkContainerAccessible parent;
  // Owned by the panel: created in initialize and deleted in finalize.
  Tree* tree;
};
struct QevPanelAccessibleClass {
  GtkContainerAccessibleClass parent_class;
};

struct QevControlAccessible {
  AtkObject parent;
  // The node this object stands for. nullptr once retired, which every callback treats as gone.
  Node* node;
};
struct QevControlAccessibleClass {
  AtkObjectClass parent_class;
};
using QevActionAccessible = QevControlAccessible;
using QevActionAccessibleClass = QevControlAccessibleClass;
using QevValueAccessible = QevControlAccessible;
using QevValueAccessibleClass = QevControlAccessibleClass;

// Declared ahead because the type macros below refer to them.
static void qev_control_component_init(AtkComponentIface* iface);
static void qev_action_init(AtkActionIface* iface);
static void qev_value_init(AtkValueIface* iface);

// The action and value types derive from the control type, so they inherit its children, index,
// states and extents, and add only AtkAction or AtkValue.
G_DEFINE_TYPE(QevFixed, qev_fixed, GTK_TYPE_FIXED)
G_DEFINE_TYPE(QevPanelAccessible, qev_panel_accessible, GTK_TYPE_CONTAINER_ACCESSIBLE)
G_DEFINE_TYPE_WITH_CODE(QevControlAccessible, qev_control_accessible, ATK_TYPE_OBJECT,
                        G_IMPLEMENT_INTERFACE(ATK_TYPE_COMPONENT, qev_control_component_init))
G_DEFINE_TYPE_WITH_CODE(QevActionAccessible, qev_action_accessible, qev_control_accessible_get_type(),
                        G_IMPLEMENT_INTERFACE(ATK_TYPE_ACTION, qev_action_init))
G_DEFINE_TYPE_WITH_CODE(QevValueAccessible, qev_value_accessible, qev_control_accessible_get_type(),
                        G_IMPLEMENT_INTERFACE(ATK_TYPE_VALUE, qev_value_init))

namespace {

using namespace ui;

// Monotonic microseconds turned into milliseconds, so clock changes never affect throttling.
int64_t NowMs() { return g_get_monotonic_time() / 1000; }
constexpr int64_t kTellEveryMs = 1000;

CGtkSurface* SurfaceOf(Tree* tree) {
  if (!tree || tree->detached) return nullptr;
  GtkWidget* w = gtk_accessible_get_widget(GTK_ACCESSIBLE(tree->self));
  return w ? reinterpret_cast<QevFixed*>(w)->surface : nullptr;
}

Node* NodeOf(AtkObject* obj) { return reinterpret_cast<QevControlAccessible*>(obj)->node; }

// The states we keep and tell changes of.
constexpr AtkStateType kStates[] = {ATK_STATE_VISIBLE,   ATK_STATE_SHOWING,   ATK_STATE_ENABLED,
                                    ATK_STATE_SENSITIVE, ATK_STATE_FOCUSABLE, ATK_STATE_FOCUSED,
                                    ATK_STATE_CHECKABLE, ATK_STATE_CHECKED,   ATK_STATE_SELECTABLE,
                                    ATK_STATE_SELECTED};
constexpr size_t kStateCount = sizeof(kStates) / sizeof(kStates[0]);
// The bit of a state is its position in kStates. For example ATK_STATE_FOCUSED, sixth, is 1u << 5
// = 32, and a state not listed gives 0.
unsigned Bit(AtkStateType s) {
  for (size_t i = 0; i < kStateCount; ++i) {
    if (kStates[i] == s) return 1u << i;
  }
  return 0;
}

// Strips spaces, tabs and line breaks at both ends after converting to UTF-8. For example L"  Next
// \n" becomes "Next", and all-whitespace gives an empty string.
std::string Trimmed(const std::wstring& text) {
  std::string s = plat::WideToUtf8(text);
  const auto first = s.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  return s.substr(first, s.find_last_not_of(" \t\r\n") - first + 1);
}

// The shown text, markup taken off.
std::string ShownText(CControlUI& c) {
  std::wstring all;
  for (const TextRun& run : c.GetTextRuns()) all += run.text;
  return Trimmed(all);
}

// A button drawn as plain text (no image, no background) reads as a link.
bool LooksLikeLink(CButtonUI& b) {
  // All four must hold: some text, no normal image, no background image and a background color of
  // 0.
  return !b.GetText().empty() && b.GetImage(ImageSlot::Normal).file.empty() && b.GetImage(ImageSlot::Bk).file.empty() &&
         b.GetBkColor() == 0;
}

AtkRole RoleOf(CControlUI& c) {
  // The casts are tried in this order, and the first that matches decides the role.
  if (dynamic_cast<CProgressUI*>(&c)) return ATK_ROLE_PROGRESS_BAR;
  if (dynamic_cast<CComboUI*>(&c)) return ATK_ROLE_COMBO_BOX;
  // A check box whose class is "Option" is read as a radio button.
  if (dynamic_cast<CCheckBoxUI*>(&c)) return c.GetClass() == L"Option" ? ATK_ROLE_RADIO_BUTTON : ATK_ROLE_CHECK_BOX;
  if (auto* b = dynamic_cast<CButtonUI*>(&c)) {
    // The skin says so where the looks mislead (a dialog's answer drawn as plain text).
    const std::wstring role = c.GetAttribute(L"accrole");
    if (role == L"button") return ATK_ROLE_PUSH_BUTTON;
    if (role == L"link") return ATK_ROLE_LINK;
    return LooksLikeLink(*b) ? ATK_ROLE_LINK : ATK_ROLE_PUSH_BUTTON;
  }
  return ATK_ROLE_LABEL;
}

// An image-only check box is named by the text beside it on its row (the agreement line's
// label and links), so the name follows the language like the text does.
std::string TextBeside(CControlUI& box) {
  // Only siblings after the box in the parent's item order are considered.
  CContainerUI* parent = box.GetParent();
  if (!parent) return {};
  const Rect& me = box.GetPos();
  std::string out;
  bool after = false;
  for (int i = 0; i < parent->GetCount(); ++i) {
    CControlUI* c = parent->GetItemAt(i);
    if (c == &box) {
      after = true;
      continue;
    }
    if (!after || !c->IsVisible()) continue;
    const Rect& r = c->GetPos();
    const bool sameRow = r.top < me.bottom && r.bottom > me.top && r.left >= me.left;
    const bool textual = dynamic_cast<CLabelUI*>(c) && !dynamic_cast<CCheckBoxUI*>(c) && !dynamic_cast<CEditUI*>(c) &&
                         !dynamic_cast<CProgressUI*>(c);
    if (!sameRow || !textual) break;
    const std::string t = ShownText(*c);
    // Empty labels are skipped without ending the scan.
    if (t.empty()) continue;
    if (!out.empty()) out += ' ';
    out += t;
  }
  return out;
}

// A skin's "accname" wins (for controls whose text says nothing alone); then the shown text;
// then the tooltip (image-only buttons: close, minimise); an image-only check box takes the
// text beside it.
std::string NameOf(CControlUI& c) {
  // The fallbacks are tried in order, and each runs only while the name is still empty.
  std::string name = Trimmed(c.GetAttribute(L"accname"));
  if (name.empty()) name = ShownText(c);
  if (name.empty()) name = Trimmed(c.GetToolTip());
  if (name.empty() && dynamic_cast<CCheckBoxUI*>(&c)) name = TextBeside(c);
  return name;
}

// An edit's text is its value, not its name: a field is named by the skin or its tooltip, or
// by the hint it shows while empty.
std::string FieldName(CControlUI& c) {
  std::string name = Trimmed(c.GetAttribute(L"accname"));
  if (name.empty()) name = Trimmed(c.GetToolTip());
  if (auto* edit = dynamic_cast<CEditUI*>(&c); edit && name.empty()) name = Trimmed(edit->GetTipValue());
  return name;
}

// One pass's picture of what should be read. control is the key into Tree::nodes, and native is
// non-null for a real widget's own accessible.
struct Want {
  CControlUI* control = nullptr;
  AtkObject* native = nullptr;
  AtkRole role = ATK_ROLE_LABEL;
  std::string name;
  std::vector<Want> children;
};

void Build(CGtkSurface& s, CControlUI& c, std::vector<Want>& out);

void BuildChildren(CGtkSurface& s, CContainerUI& box, std::vector<Want>& out) {
  for (int i = 0; i < box.GetCount(); ++i) Build(s, *box.GetItemAt(i), out);
}

// Whether any of the control lies inside the window: what lies beyond (the folded part of
// the main window) is not seen, so not read either.
bool InWindow(CGtkSurface& s, CControlUI& c) {
  const Rect& r = c.GetPos();
  const Size client = s.ToolkitWindow().GetClientSize();
  return !r.IsEmpty() && r.left < client.cx && r.top < client.cy && r.right > 0 && r.bottom > 0;
}

void Build(CGtkSurface& s, CControlUI& c, std::vector<Want>& out) {
  if (!c.IsVisible()) return;
  // Containers skip the window test, so each of their children is judged on its own position.
  if (!dynamic_cast<CContainerUI*>(&c) && !InWindow(s, c)) return;
  if (dynamic_cast<CEditUI*>(&c) || dynamic_cast<CWebBrowserUI*>(&c)) {
    // The real widget keeps its own accessibility, in its place among ours.
    GtkWidget* w = s.NativeWidgetOf(&c);
    // The native widget is listed only when it exists and is visible. Its role in the Want is
    // never applied.
    if (w && gtk_widget_get_visible(w)) out.push_back(Want{&c, gtk_widget_get_accessible(w), ATK_ROLE_UNKNOWN, FieldName(c), {}});
    return;
  }
  if (auto* tab = dynamic_cast<CTabLayoutUI*>(&c)) {
    // Only visible pages become tabs, each holding its own controls as children.
    Want list{&c, nullptr, ATK_ROLE_PAGE_TAB_LIST, NameOf(c), {}};
    for (int i = 0; i < tab->GetCount(); ++i) {
      CControlUI* page = tab->GetItemAt(i);
      if (!page->IsVisible()) continue;
      Want want{page, nullptr, ATK_ROLE_PAGE_TAB, NameOf(*page), {}};
      if (auto* box = dynamic_cast<CContainerUI*>(page)) BuildChildren(s, *box, want.children);
      list.children.push_back(std::move(want));
    }
    out.push_back(std::move(list));
    return;
  }
  // Layouts only place: their children stand in their place.
  if (auto* box = dynamic_cast<CContainerUI*>(&c)) {
    BuildChildren(s, *box, out);
    return;
  }
  Want want{&c, nullptr, RoleOf(c), NameOf(c), {}};
  // A label without text is a picture or a line: nothing to read.
  if (want.role == ATK_ROLE_LABEL && want.name.empty()) return;
  out.push_back(std::move(want));
}

// Clickable roles get the type with the click action, progress bars get the one with a value, and
// everything else the plain control type.
GType TypeFor(const Want& w) {
  switch (w.role) {
    case ATK_ROLE_PUSH_BUTTON:
    case ATK_ROLE_LINK:
    case ATK_ROLE_CHECK_BOX:
    case ATK_ROLE_RADIO_BUTTON:
    case ATK_ROLE_COMBO_BOX:
      return qev_action_accessible_get_type();
    case ATK_ROLE_PROGRESS_BAR:
      return qev_value_accessible_get_type();
    default:
      return qev_control_accessible_get_type();
  }
}

// Recomputed from the live control on every Update. VISIBLE is always set because invisible
// controls never reach a Want.
unsigned StatesOf(CGtkSurface& s, const Want& w) {
  CControlUI& c = *w.control;
  unsigned bits = Bit(ATK_STATE_VISIBLE);
  if (s.IsShown()) bits |= Bit(ATK_STATE_SHOWING);
  // Enabled needs both the control and the GtkFixed to be sensitive.
  if (c.IsEnabled() && gtk_widget_is_sensitive(s.Fixed())) bits |= Bit(ATK_STATE_ENABLED) | Bit(ATK_STATE_SENSITIVE);
  if (c.IsInteractive()) bits |= Bit(ATK_STATE_FOCUSABLE);
  if (s.ToolkitWindow().GetFocus() == &c) bits |= Bit(ATK_STATE_FOCUSED);
  if (auto* box = dynamic_cast<CCheckBoxUI*>(&c)) {
    bits |= Bit(ATK_STATE_CHECKABLE);
    if (box->IsSelected()) bits |= Bit(ATK_STATE_CHECKED);
  }
  if (w.role == ATK_ROLE_PAGE_TAB) bits |= Bit(ATK_STATE_SELECTABLE) | Bit(ATK_STATE_SELECTED);
  return bits;
}

void Sync(Tree& t);

// At most one timer: a request while one is pending is dropped, and the Sync it runs reschedules
// anything still held back. The delay is at least 1 ms.
void SyncLater(Tree& t, int64_t delayMs) {
  if (t.timer) return;
  t.timer = g_timeout_add(static_cast<guint>(std::max<int64_t>(delayMs, 1)),
                          [](gpointer d) -> gboolean {
                            auto* tree = static_cast<Tree*>(d);
                            // Cleared before Sync, so that Sync can arm a new timer.
                            tree->timer = 0;
                            Sync(*tree);
                            return G_SOURCE_REMOVE;
                          },
                          &t);
}

void Retire(Node& n) {
  if (n.native) {
    // A widget's accessible outlives our tree, so it is only unparented before our reference is
    // dropped.
    atk_object_set_parent(n.obj, nullptr);
  } else {
    // Cutting the node first makes every later callback on this object answer as defunct.
    reinterpret_cast<QevControlAccessible*>(n.obj)->node = nullptr;
    atk_object_notify_state_change(n.obj, ATK_STATE_DEFUNCT, TRUE);
  }
  g_object_unref(n.obj);
  n.obj = nullptr;
}

void Update(Tree& t, CGtkSurface& s, Node& n, const Want& w, int64_t now) {
  AtkObject* parentObj = n.parent ? n.parent->obj : t.self;
  // Reparents only when needed, for example when a control moves under another tab.
  if (atk_object_get_parent(n.obj) != parentObj) atk_object_set_parent(n.obj, parentObj);
  if (n.native) {
    // The widget keeps its own name unless the skin gives the field one.
    if (!w.name.empty() && w.name != n.name) {
      n.name = w.name;
      atk_object_set_name(n.obj, n.name.c_str());
    }
    return;
  }
  if (atk_object_get_role(n.obj) != w.role) atk_object_set_role(n.obj, w.role);
  // Names and values that change often (a percent, a countdown) are told once a second.
  if (w.name != n.name) {
    // Throttled to one change per second. For example, a name told at 1000 ms and changed at 1400
    // ms is held, with a Sync scheduled 600 ms later. n.name keeps the old text meanwhile, so the
    // difference is seen again then.
    if (now - n.nameToldAt >= kTellEveryMs) {
      n.name = w.name;
      n.nameToldAt = now;
      atk_object_set_name(n.obj, n.name.c_str());
    } else {
      SyncLater(t, n.nameToldAt + kTellEveryMs - now);
    }
  }
  if (auto* p = dynamic_cast<CProgressUI*>(w.control)) {
    // The range is refreshed quietly each time. Only the current value raises a notification.
    n.minValue = p->GetMinValue();
    n.maxValue = p->GetMaxValue();
    if (p->GetValue() != n.value) {
      if (now - n.valueToldAt >= kTellEveryMs) {
        n.value = p->GetValue();
        n.valueToldAt = now;
        g_object_notify(G_OBJECT(n.obj), "accessible-value");
      } else {
        SyncLater(t, n.valueToldAt + kTellEveryMs - now);
      }
    }
  }
  const unsigned states = StatesOf(s, w);
  // Every flipped bit is announced. On a new node n.states starts at 0, so every current state is
  // announced once.
  const unsigned changed = states ^ n.states;
  n.states = states;
  for (size_t i = 0; i < kStateCount; ++i) {
    if (changed & (1u << i)) atk_object_notify_state_change(n.obj, kStates[i], (states & (1u << i)) != 0);
  }
}

void Apply(Tree& t, CGtkSurface& s, Node* parent, const std::vector<Want>& wants, int64_t now) {
  std::vector<Node*> next;
  for (const Want& w : wants) {
    // operator[] adds an empty slot for a control seen for the first time, which the code below
    // fills.
    auto& slot = t.nodes[w.control];
    const GType type = w.native ? G_TYPE_NONE : TypeFor(w);
    // A node is replaced when it switches between native and ours, its native object changed, or
    // its role now needs another GType.
    if (slot && (slot->native != (w.native != nullptr) || (w.native && slot->obj != w.native) || slot->type != type)) {
      // Another kind of object now (a native widget replaced): the old one leaves first.
      AtkObject* oldParent = slot->parent ? slot->parent->obj : t.self;
      std::vector<Node*>& list = slot->parent ? slot->parent->children : t.top;
      auto it = std::find(list.begin(), list.end(), slot.get());
      if (it != list.end()) {
        const int index = static_cast<int>(it - list.begin());
        list.erase(it);
        // The index announced is the node's position before removal, as readers expect for a
        // remove.
        g_signal_emit_by_name(oldParent, "children-changed::remove", index, slot->obj);
      }
      Retire(*slot);
      slot.reset();
    }
    if (!slot) {
      slot = std::make_unique<Node>();
      slot->tree = &t;
      slot->control = w.control;
      slot->type = type;
      if (w.native) {
        slot->native = true;
        slot->obj = static_cast<AtkObject*>(g_object_ref(w.native));
      } else {
        slot->obj = static_cast<AtkObject*>(g_object_new(type, nullptr));
        reinterpret_cast<QevControlAccessible*>(slot->obj)->node = slot.get();
        atk_object_set_role(slot->obj, w.role);
        slot->name = w.name;
        // Marks the initial name and value as just told, so a change within the first second is
        // deferred.
        slot->nameToldAt = now;
        atk_object_set_name(slot->obj, slot->name.c_str());
        if (auto* p = dynamic_cast<CProgressUI*>(w.control)) slot->value = p->GetValue();
        slot->valueToldAt = now;
      }
    }
    Node& n = *slot;
    n.seen = true;
    n.parent = parent;
    Update(t, s, n, w, now);
    // Children are reconciled under this node before its siblings, depth first.
    Apply(t, s, &n, w.children, now);
    next.push_back(&n);
  }
  std::vector<Node*>& current = parent ? parent->children : t.top;
  AtkObject* parentObj = parent ? parent->obj : t.self;
  // Removals run from the back, so each announced index still matches the list at that moment.
  // Nodes dropped here stay in Tree::nodes until Sync's sweep retires the unseen ones.
  for (int i = static_cast<int>(current.size()) - 1; i >= 0; --i) {
    if (std::find(next.begin(), next.end(), current[i]) != next.end()) continue;
    Node* gone = current[i];
    current.erase(current.begin() + i);
    g_signal_emit_by_name(parentObj, "children-changed::remove", i, gone->obj);
  }
  // Every node not in the old list is announced as added at its new index. A node that only
  // changed position within the list raises no signal.
  const std::vector<Node*> before = current;
  current = next;
  for (size_t i = 0; i < next.size(); ++i) {
    if (std::find(before.begin(), before.end(), next[i]) != before.end()) continue;
    g_signal_emit_by_name(parentObj, "children-changed::add", static_cast<int>(i), next[i]->obj);
  }
}

void Sync(Tree& t) {
  CGtkSurface* s = SurfaceOf(&t);
  std::vector<Want> top;
  if (s) {
    // A window that waits for an answer (prompts, message boxes) is a dialog to the reader; an
    // overlay that only lies over its owner is not.
    AtkObject* window = gtk_widget_get_accessible(s->Window());
    // Every Sync sets the window's role again, since a window's modality can change.
    const AtkRole role = s->ToolkitWindow().IsModal() ? ATK_ROLE_DIALOG : ATK_ROLE_FRAME;
    if (atk_object_get_role(window) != role) atk_object_set_role(window, role);
  }
  if (s && s->ToolkitWindow().GetRoot()) {
    // Positions must be current before Build tests InWindow and TextBeside compares rows.
    s->ToolkitWindow().EnsureLayout();
    Build(*s, *s->ToolkitWindow().GetRoot(), top);
  }
  for (auto& [c, n] : t.nodes) n->seen = false;
  if (s) Apply(t, *s, nullptr, top, NowMs());
  else t.top.clear();
  for (auto it = t.nodes.begin(); it != t.nodes.end();) {
    if (it->second->seen) {
      ++it;
      continue;
    }
    Retire(*it->second);
    it = t.nodes.erase(it);
  }
}

void Clear(Tree& t) {
  // The pending timer holds a pointer to the Tree, so it is removed before the Tree can be
  // deleted.
  if (t.timer) g_source_remove(t.timer);
  t.timer = 0;
  t.top.clear();
  for (auto& [c, n] : t.nodes) Retire(*n);
  t.nodes.clear();
}

// Used to confirm that a node's raw control pointer still belongs to the window before touching
// it.
bool InTree(CWindowUI& ui, CControlUI* control) {
  if (!ui.GetRoot()) return false;
  std::vector<CControlUI*> all;
  ui.GetRoot()->Collect(all);
  return std::find(all.begin(), all.end(), control) != all.end();
}

// The action "click": what a press and release on the control do, run from the loop (not
// inside the assistive technology's call, as a click may open a modal window).
gboolean RunClick(gpointer data) {
  // The object's reference was taken by qev_action_do and is dropped at the end on every path.
  auto* obj = static_cast<AtkObject*>(data);
  Node* n = NodeOf(obj);
  CGtkSurface* s = n ? SurfaceOf(n->tree) : nullptr;
  if (s && InTree(s->ToolkitWindow(), n->control)) {
    CWindowUI& ui = s->ToolkitWindow();
    CControlUI* c = n->control;
    // Checks the live control, since the node's states may be up to a second old.
    if (c->IsEnabled() && c->IsShown() && gtk_widget_is_sensitive(s->Fixed())) {
      // Focus moves to the control only if it wants focus. Otherwise focus is cleared.
      ui.SetFocus(c->WantsFocus() ? c : nullptr);
      // A focus handler may have closed the window or changed the control.
      if (NodeOf(obj) && InTree(ui, c) && c->IsEnabled() && c->IsShown()) c->Activate();
    }
  }
  g_object_unref(obj);
  return G_SOURCE_REMOVE;
}

}  // namespace

// --- the panel: the GtkFixed's accessible ---

static void qev_panel_initialize(AtkObject* obj, gpointer data) {
  // data is the GtkFixed widget being given this accessible.
  ATK_OBJECT_CLASS(qev_panel_accessible_parent_class)->initialize(obj, data);
  // GTK would tell of its widgets coming and going (the drawing area, the edits' widgets) in
  // its own order; the tree tells of them in ours.
  for (const char* signal : {"add", "remove"}) {
    // Disconnects GTK's own add and remove handlers on the widget, which were connected with the
    // widget as their data.
    g_signal_handlers_disconnect_matched(data, static_cast<GSignalMatchType>(G_SIGNAL_MATCH_ID | G_SIGNAL_MATCH_DATA),
                                         g_signal_lookup(signal, GTK_TYPE_CONTAINER), 0, nullptr, nullptr, data);
  }
  auto* self = reinterpret_cast<QevPanelAccessible*>(obj);
  self->tree = new Tree;
  self->tree->self = obj;
  atk_object_set_role(obj, ATK_ROLE_PANEL);
  // Lets TreeOf find the tree from the widget, so SyncAccessible starts working from here on.
  g_object_set_data(G_OBJECT(data), "qev-a11y", obj);
  Sync(*self->tree);
}

static void qev_panel_finalize(GObject* obj) {
  auto* self = reinterpret_cast<QevPanelAccessible*>(obj);
  if (self->tree) {
    // Clear cancels the timer and drops every node's object before the Tree is freed.
    Clear(*self->tree);
    delete self->tree;
    self->tree = nullptr;
  }
  G_OBJECT_CLASS(qev_panel_accessible_parent_class)->finalize(obj);
}

static gint qev_panel_n_children(AtkObject* obj) {
  Tree* t = reinterpret_cast<QevPanelAccessible*>(obj)->tree;
  return t ? static_cast<gint>(t->top.size()) : 0;
}

static AtkObject* qev_panel_ref_child(AtkObject* obj, gint i) {
  Tree* t = reinterpret_cast<QevPanelAccessible*>(obj)->tree;
  if (!t || i < 0 || static_cast<size_t>(i) >= t->top.size()) return nullptr;
  // ATK expects ref_child to return a new reference.
  return static_cast<AtkObject*>(g_object_ref(t->top[i]->obj));
}

static void qev_panel_accessible_class_init(QevPanelAccessibleClass* klass) {
  AtkObjectClass* atk = ATK_OBJECT_CLASS(klass);
  atk->initialize = qev_panel_initialize;
  atk->get_n_children = qev_panel_n_children;
  atk->ref_child = qev_panel_ref_child;
  G_OBJECT_CLASS(klass)->finalize = qev_panel_finalize;
}

static void qev_panel_accessible_init(QevPanelAccessible* self) { self->tree = nullptr; }

static void qev_fixed_class_init(QevFixedClass* klass) {
  // Every QevFixed then gets a panel accessible when one is first asked for.
  gtk_widget_class_set_accessible_type(GTK_WIDGET_CLASS(klass), qev_panel_accessible_get_type());
}

static void qev_fixed_init(QevFixed* self) { self->surface = nullptr; }

// --- one control ---

static gint qev_control_n_children(AtkObject* obj) {
  Node* n = NodeOf(obj);
  return n ? static_cast<gint>(n->children.size()) : 0;
}

static AtkObject* qev_control_ref_child(AtkObject* obj, gint i) {
  Node* n = NodeOf(obj);
  if (!n || i < 0 || static_cast<size_t>(i) >= n->children.size()) return nullptr;
  return static_cast<AtkObject*>(g_object_ref(n->children[i]->obj));
}

static gint qev_control_index_in_parent(AtkObject* obj) {
  Node* n = NodeOf(obj);
  if (!n) return -1;
  // Top-level nodes look themselves up in the tree's top list. A node in no list answers -1.
  const std::vector<Node*>& list = n->parent ? n->parent->children : n->tree->top;
  auto it = std::find(list.begin(), list.end(), n);
  return it == list.end() ? -1 : static_cast<gint>(it - list.begin());
}

static AtkStateSet* qev_control_ref_state_set(AtkObject* obj) {
  // Reports the cached bits from the last Update, not the live control.
  AtkStateSet* set = atk_state_set_new();
  Node* n = NodeOf(obj);
  if (!n) {
    atk_state_set_add_state(set, ATK_STATE_DEFUNCT);
    return set;
  }
  for (size_t i = 0; i < kStateCount; ++i) {
    if (n->states & (1u << i)) atk_state_set_add_state(set, kStates[i]);
  }
  return set;
}

static void qev_control_accessible_class_init(QevControlAccessibleClass* klass) {
  AtkObjectClass* atk = ATK_OBJECT_CLASS(klass);
  atk->get_n_children = qev_control_n_children;
  atk->ref_child = qev_control_ref_child;
  atk->get_index_in_parent = qev_control_index_in_parent;
  atk->ref_state_set = qev_control_ref_state_set;
}

static void qev_control_accessible_init(QevControlAccessible* self) { self->node = nullptr; }

static void qev_control_get_extents(AtkComponent* component, gint* x, gint* y, gint* width, gint* height,
                                    AtkCoordType coords) {
  *x = *y = *width = *height = -1;
  Node* n = NodeOf(ATK_OBJECT(component));
  CGtkSurface* s = n ? SurfaceOf(n->tree) : nullptr;
  if (!s) return;
  const Rect& rc = n->control->GetPos();
  *width = rc.Width();
  *height = rc.Height();
  int left = rc.left, top = rc.top;
  // Parent coordinates subtract the parent control's position. Top-level nodes keep the control's
  // own coordinates.
  if (coords == ATK_XY_PARENT) {
    if (n->parent) {
      left -= n->parent->control->GetPos().left;
      top -= n->parent->control->GetPos().top;
    }
  } else {
    // Window and screen coordinates add the surface's margin, and screen also adds the window's
    // origin. For example, a control at (10, 20) with margin 8 and origin (100, 200) is at (118,
    // 228) on screen.
    left += s->Margin();
    top += s->Margin();
    GdkWindow* window = gtk_widget_get_window(s->Fixed());
    if (coords == ATK_XY_SCREEN && window) {
      gint ox = 0, oy = 0;
      gdk_window_get_origin(window, &ox, &oy);
      left += ox;
      top += oy;
    }
  }
  *x = left;
  *y = top;
}

static void qev_control_component_init(AtkComponentIface* iface) { iface->get_extents = qev_control_get_extents; }

static void qev_action_accessible_class_init(QevActionAccessibleClass*) {}
static void qev_action_accessible_init(QevActionAccessible*) {}

static gboolean qev_action_do(AtkAction* action, gint i) {
  Node* n = NodeOf(ATK_OBJECT(action));
  // Only action 0 exists. The cached ENABLED bit decides, and the live check happens later in
  // RunClick.
  if (i != 0 || !n || !(n->states & Bit(ATK_STATE_ENABLED))) return FALSE;
  // TRUE means the click was queued, not that it ran.
  g_idle_add(RunClick, g_object_ref(action));
  return TRUE;
}

static gint qev_action_count(AtkAction*) { return 1; }
static const gchar* qev_action_name(AtkAction*, gint i) { return i == 0 ? "click" : nullptr; }

static void qev_action_init(AtkActionIface* iface) {
  iface->do_action = qev_action_do;
  iface->get_n_actions = qev_action_count;
  iface->get_name = qev_action_name;
}

static void qev_value_accessible_class_init(QevValueAccessibleClass*) {}
static void qev_value_accessible_init(QevValueAccessible*) {}

static void qev_value_and_text(AtkValue* value, gdouble* current, gchar** text) {
  Node* n = NodeOf(ATK_OBJECT(value));
  if (current) *current = n ? n->value : 0;
  // No text form of the value is offered.
  if (text) *text = nullptr;
}

static AtkRange* qev_value_range(AtkValue* value) {
  Node* n = NodeOf(ATK_OBJECT(value));
  // The range comes from the values cached at the last Update.
  return n ? atk_range_new(n->minValue, n->maxValue, nullptr) : nullptr;
}

static void SetDouble(GValue* out, double v) {
  g_value_init(out, G_TYPE_DOUBLE);
  g_value_set_double(out, v);
}

static void qev_value_current(AtkValue* value, GValue* out) {
  Node* n = NodeOf(ATK_OBJECT(value));
  SetDouble(out, n ? n->value : 0);
}
static void qev_value_min(AtkValue* value, GValue* out) {
  Node* n = NodeOf(ATK_OBJECT(value));
  SetDouble(out, n ? n->minValue : 0);
}
static void qev_value_max(AtkValue* value, GValue* out) {
  Node* n = NodeOf(ATK_OBJECT(value));
  SetDouble(out, n ? n->maxValue : 0);
}

static void qev_value_init(AtkValueIface* iface) {
  iface->get_value_and_text = qev_value_and_text;
  iface->get_range = qev_value_range;
  // The older getters are filled in too, for readers that still use them.
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  iface->get_current_value = qev_value_current;
  iface->get_minimum_value = qev_value_min;
  iface->get_maximum_value = qev_value_max;
  G_GNUC_END_IGNORE_DEPRECATIONS
}

namespace ui {

namespace {
// Set when an assistive technology first asks for the window's accessible; until then there
// is nothing to keep up to date.
Tree* TreeOf(GtkWidget* fixed) {
  auto* acc = static_cast<QevPanelAccessible*>(g_object_get_data(G_OBJECT(fixed), "qev-a11y"));
  return acc ? acc->tree : nullptr;
}
}  // namespace

// The surface must stay valid until DetachAccessible clears the pointer.
GtkWidget* NewAccessibleFixed(CGtkSurface& surface) {
  auto* fixed = static_cast<QevFixed*>(g_object_new(qev_fixed_get_type(), nullptr));
  fixed->surface = &surface;
  return GTK_WIDGET(fixed);
}

void SyncAccessible(GtkWidget* fixed) {
  // Does nothing until an assistive technology has asked for the panel.
  if (Tree* t = TreeOf(fixed)) Sync(*t);
}

void DetachAccessible(GtkWidget* fixed) {
  if (Tree* t = TreeOf(fixed)) {
    Clear(*t);
    // The panel may outlive the surface while a reader holds references. Detached, it reports no
    // children and its nodes report defunct.
    t->detached = true;
  }
  reinterpret_cast<QevFixed*>(fixed)->surface = nullptr;
}

}  // namespace ui
