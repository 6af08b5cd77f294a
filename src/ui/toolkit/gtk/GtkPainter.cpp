/*
 * Renders a window's control tree into a cairo context and measures text with the same pango
 * setup. PaintWindow lays the window out, fills its background, walks the tree depth first under
 * nested clips, and draws the focus ring last. Each control gets a background, a state image, a
 * border and text according to its type. All text goes through one shared pango context, so
 * measured sizes and painted layouts use the same font options and wrapping. Images come from the
 * image cache and may be cropped, offset or drawn as nine-grids.
 */
#include "ui/toolkit/gtk/GtkPainter.h"

#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "platform/TextConv.h"
#include "ui/toolkit/Combo.h"
#include "ui/toolkit/Controls.h"
#include "ui/toolkit/ImageCache.h"
#include "ui/toolkit/WebBrowser.h"
#include "ui/toolkit/WindowUI.h"

namespace ui {
namespace {

constexpr Color kDefaultText = 0xFF2B2F36;
constexpr Color kAccent = 0xFF1398F0;

struct LayoutDeleter {
  void operator()(PangoLayout* l) const { g_object_unref(l); }
};
using LayoutPtr = std::unique_ptr<PangoLayout, LayoutDeleter>;

// Created once on first use and never freed. Measuring and painting share it, so both see the same
// gray antialiasing and slight hinting.
PangoContext* SharedContext() {
  static PangoContext* context = [] {
    PangoFontMap* map = pango_cairo_font_map_get_default();
    PangoContext* c = pango_font_map_create_context(map);
    cairo_font_options_t* opts = cairo_font_options_create();
    cairo_font_options_set_antialias(opts, CAIRO_ANTIALIAS_GRAY);
    cairo_font_options_set_hint_style(opts, CAIRO_HINT_STYLE_SLIGHT);
    pango_cairo_context_set_font_options(c, opts);
    cairo_font_options_destroy(opts);
    return c;
  }();
  return context;
}

// The skin size is taken as an absolute pixel size, with a floor of 1. The caller owns the
// returned description and must free it.
PangoFontDescription* Describe(const FontDesc& font) {
  PangoFontDescription* d = pango_font_description_new();
  pango_font_description_set_family(d, FontFamilies(font).c_str());
  pango_font_description_set_absolute_size(d, std::max(1, font.size) * PANGO_SCALE);
  pango_font_description_set_weight(d, font.bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
  pango_font_description_set_style(d, font.italic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
  return d;
}

// The layout keeps its own copy of the font description and a reference to the attribute list, so
// both can be released here right after they are set.
LayoutPtr MakeLayout(PangoContext* context, const FontDesc& font, const std::string& text) {
  LayoutPtr layout(pango_layout_new(context));
  PangoFontDescription* d = Describe(font);
  pango_layout_set_font_description(layout.get(), d);
  pango_font_description_free(d);
  pango_layout_set_text(layout.get(), text.c_str(), static_cast<int>(text.size()));
  if (font.underline) {
    PangoAttrList* attrs = pango_attr_list_new();
    pango_attr_list_insert(attrs, pango_attr_underline_new(PANGO_UNDERLINE_SINGLE));
    pango_layout_set_attributes(layout.get(), attrs);
    pango_attr_list_unref(attrs);
  }
  return layout;
}

// Each 8-bit channel of the packed color is scaled to cairo's 0 to 1 range.
void SetColor(cairo_t* cr, Color c) {
  cairo_set_source_rgba(cr, RedOf(c) / 255.0, GreenOf(c) / 255.0, BlueOf(c) / 255.0, AlphaOf(c) / 255.0);
}

// Part (sx, sy, sw, sh) of the image stretched onto (dx, dy, dw, dh).
void Blit(cairo_t* cr, cairo_surface_t* s, double sx, double sy, double sw, double sh, double dx, double dy, double dw,
          double dh, double alpha) {
  // Empty source or destination cells are skipped, which also removes the zero-width cells of a
  // nine-grid.
  if (sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0) return;
  cairo_save(cr);
  cairo_rectangle(cr, dx, dy, dw, dh);
  cairo_clip(cr);
  cairo_translate(cr, dx, dy);
  // After the translate and scale, user units are source pixels. For example, sw 10 and dw 20 give
  // a scale of 2, and the -sx, -sy offset below puts the chosen part at the clipped origin.
  cairo_scale(cr, dw / sw, dh / sh);
  cairo_set_source_surface(cr, s, -sx, -sy);
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
  // Pad extension repeats the edge pixels, so filtering at the clip border does not blend in
  // transparency from outside the image.
  cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
  cairo_paint_with_alpha(cr, alpha);
  cairo_restore(cr);
}

void DrawImage(cairo_t* cr, CImageCache& images, const ImageDesc& desc, const Rect& rc) {
  const Image* image = images.Get(desc);
  if (!image || rc.IsEmpty()) return;
  Rect src{0, 0, image->width, image->height};
  if (desc.hasSource) {
    // The source rectangle is clamped to the image bounds, so a skin rectangle larger than the
    // image cannot read outside it.
    src = Rect{std::clamp(desc.source.left, 0, image->width), std::clamp(desc.source.top, 0, image->height),
               std::clamp(desc.source.right, 0, image->width), std::clamp(desc.source.bottom, 0, image->height)};
  }
  Rect dst = rc;
  if (desc.hasDest) {
    // The dest offsets are relative to the control's rectangle, not to the window.
    dst = Rect{rc.left + desc.dest.left, rc.top + desc.dest.top, rc.left + desc.dest.right, rc.top + desc.dest.bottom};
  }
  // fade runs from 0 to 255, so 255 draws the image opaque.
  const double alpha = desc.fade / 255.0;
  cairo_surface_t* s = image->surface.get();
  const Rect& c = desc.corner;
  if (c.left == 0 && c.top == 0 && c.right == 0 && c.bottom == 0) {
    Blit(cr, s, src.left, src.top, src.Width(), src.Height(), dst.left, dst.top, dst.Width(), dst.Height(), alpha);
    return;
  }
  // Nine-grid: corners keep their size, edges stretch one way, the centre both.
  const int l = std::min(c.left, dst.Width() / 2), r = std::min(c.right, dst.Width() / 2);
  const int t = std::min(c.top, dst.Height() / 2), b = std::min(c.bottom, dst.Height() / 2);
  const double sxs[4] = {double(src.left), double(src.left + c.left), double(src.right - c.right), double(src.right)};
  const double sys[4] = {double(src.top), double(src.top + c.top), double(src.bottom - c.bottom), double(src.bottom)};
  const double dxs[4] = {double(dst.left), double(dst.left + l), double(dst.right - r), double(dst.right)};
  const double dys[4] = {double(dst.top), double(dst.top + t), double(dst.bottom - b), double(dst.bottom)};
  // i walks the rows (top, middle, bottom) and j the columns, giving nine blits from matching
  // source and destination cells.
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      Blit(cr, s, sxs[j], sys[i], sxs[j + 1] - sxs[j], sys[i + 1] - sys[i], dxs[j], dys[i], dxs[j + 1] - dxs[j],
           dys[i + 1] - dys[i], alpha);
    }
  }
}

// A zero color means "not set". The states are checked in the order disabled, pushed, hot, and the
// first one with a set color wins.
Color TextColorOf(CControlUI& c) {
  if (!c.IsEnabled() && c.GetDisabledTextColor()) return c.GetDisabledTextColor();
  if (c.IsPushed() && c.GetPushedTextColor()) return c.GetPushedTextColor();
  if (c.IsHot() && c.GetHotTextColor()) return c.GetHotTextColor();
  return c.GetTextColor() ? c.GetTextColor() : kDefaultText;
}

// Lays the runs out in the control's text rectangle with its alignment.
void DrawRuns(cairo_t* cr, CWindowUI& window, CControlUI& c, const std::vector<TextRun>& runs, Color color,
              const Rect& box, bool wrap) {
  if (runs.empty() || box.IsEmpty()) return;
  // All runs are joined into one UTF-8 string. Each attribute covers its run's byte range, [start,
  // end), within that string.
  std::string text;
  PangoAttrList* attrs = pango_attr_list_new();
  for (const TextRun& run : runs) {
    const std::string part = plat::WideToUtf8(run.text);
    const guint start = static_cast<guint>(text.size());
    text += part;
    const guint end = static_cast<guint>(text.size());
    auto add = [&](PangoAttribute* a) {
      a->start_index = start;
      a->end_index = end;
      pango_attr_list_insert(attrs, a);
    };
    if (run.font >= 0) {
      PangoFontDescription* d = Describe(window.GetFontDesc(run.font));
      add(pango_attr_font_desc_new(d));
      pango_font_description_free(d);
      if (window.GetFontDesc(run.font).underline) add(pango_attr_underline_new(PANGO_UNDERLINE_SINGLE));
    }
    // An explicit run color wins. Otherwise a link takes the hot text color while the control is
    // hot, if that color is set, and all other runs take the color passed in.
    const Color rc = run.hasColor ? run.color : (run.link && c.IsHot() && c.GetHotTextColor() ? c.GetHotTextColor() : color);
    // Multiplying by 257 maps 0–255 exactly onto pango's 0–65535 (255 × 257 = 65535).
    add(pango_attr_foreground_new(RedOf(rc) * 257, GreenOf(rc) * 257, BlueOf(rc) * 257));
    add(pango_attr_foreground_alpha_new(static_cast<guint16>(AlphaOf(rc) * 257)));
    if (run.underline) add(pango_attr_underline_new(PANGO_UNDERLINE_SINGLE));
  }
  // The control's own font is the base for the layout. Runs with a font index override it only
  // over their own byte range.
  LayoutPtr layout = MakeLayout(SharedContext(),
                                window.GetFontDesc(c.GetFont()), text);
  pango_layout_set_attributes(layout.get(), attrs);
  pango_attr_list_unref(attrs);
  // The low two bits of align hold the horizontal alignment, and bits 2 and 3 hold the vertical
  // alignment.
  const unsigned align = c.GetAlign();
  if (wrap) {
    pango_layout_set_width(layout.get(), box.Width() * PANGO_SCALE);
    pango_layout_set_wrap(layout.get(), PANGO_WRAP_WORD_CHAR);
    pango_layout_set_alignment(layout.get(), (align & 3u) == ALIGN_CENTER ? PANGO_ALIGN_CENTER
                                             : (align & 3u) == ALIGN_RIGHT ? PANGO_ALIGN_RIGHT
                                                                           : PANGO_ALIGN_LEFT);
  } else {
    // Without wrapping, the text stays on one line and is cut with an ellipsis at the box width.
    // Horizontal alignment is then done by hand below instead of by pango.
    pango_layout_set_width(layout.get(), box.Width() * PANGO_SCALE);
    pango_layout_set_ellipsize(layout.get(), PANGO_ELLIPSIZE_END);
  }
  int w = 0, h = 0;
  pango_layout_get_pixel_size(layout.get(), &w, &h);
  double x = box.left;
  if (!wrap) {
    // For example, a 100-pixel box with 40 pixels of text centered gives x = left + 30. The max
    // below keeps text wider than the box starting at its left edge.
    if ((align & 3u) == ALIGN_CENTER) x = box.left + (box.Width() - w) / 2.0;
    else if ((align & 3u) == ALIGN_RIGHT) x = box.right - w;
    x = std::max<double>(x, box.left);
  }
  double y = box.top;
  // Vertical alignment applies to both modes and uses the layout's full height, which covers every
  // line when the text wraps.
  if ((align & 12u) == ALIGN_VCENTER) y = box.top + (box.Height() - h) / 2.0;
  else if ((align & 12u) == ALIGN_BOTTOM) y = box.bottom - h;
  cairo_save(cr);
  cairo_rectangle(cr, box.left, box.top, box.Width(), box.Height());
  cairo_clip(cr);
  // The origin is rounded to whole pixels so glyphs land on the pixel grid.
  cairo_move_to(cr, std::round(x), std::round(y));
  // Brings the shared context in line with this cairo target and its transform, and invalidates
  // the layout so it is laid out again with those settings.
  pango_cairo_update_context(cr, SharedContext());
  pango_layout_context_changed(layout.get());
  pango_cairo_show_layout(cr, layout.get());
  cairo_restore(cr);
}

// The control's rectangle shrunk by its text padding on each side.
Rect TextBox(CControlUI& c) {
  const Rect& rc = c.GetPos();
  const Rect& p = c.GetTextPadding();
  return Rect{rc.left + p.left, rc.top + p.top, rc.right - p.right, rc.bottom - p.bottom};
}

void PaintBackground(cairo_t* cr, CImageCache& images, CControlUI& c) {
  const Rect& rc = c.GetPos();
  Color bk = c.GetBkColor();
  // The pushed background beats the hot one. A zero state color falls back to the normal
  // background.
  if (c.IsPushed() && c.GetPushedBkColor()) bk = c.GetPushedBkColor();
  else if (c.IsHot() && c.GetHotBkColor()) bk = c.GetHotBkColor();
  // The border round value is treated as a diameter, so the corner radius is half of it.
  const double radius = c.GetBorderRound() / 2.0;
  if (AlphaOf(bk) > 0) {
    SetColor(cr, bk);
    RoundedPath(cr, rc.left, rc.top, rc.Width(), rc.Height(), radius);
    cairo_fill(cr);
  }
  // The background image is drawn even when the color fill was skipped for full transparency.
  DrawImage(cr, images, c.GetImage(ImageSlot::Bk), rc);
}

void PaintBorder(cairo_t* cr, CControlUI& c, Color focusColor) {
  const Rect& rc = c.GetPos();
  Color color = c.GetBorderColor();
  // A focus color of 0 means the focused control keeps its normal border color.
  if (c.IsFocused() && focusColor) color = focusColor;
  if (c.GetBorderSize() <= 0 || AlphaOf(color) == 0) return;
  const double half = c.GetBorderSize() / 2.0;
  SetColor(cr, color);
  cairo_set_line_width(cr, c.GetBorderSize());
  // A cairo stroke is centered on its path, so insetting the path by half the line width keeps the
  // whole stroke inside the control. A 2-pixel border is inset by 1.
  RoundedPath(cr, rc.left + half, rc.top + half, rc.Width() - 2 * half, rc.Height() - 2 * half, c.GetBorderRound() / 2.0);
  cairo_stroke(cr);
}

// The first non-empty image wins, in this order: disabled, selected-hot, selected, pushed, hot,
// focused. Normal is the last resort and is returned even when it is empty.
const ImageDesc& StateImage(CControlUI& c, bool selected) {
  auto pick = [&](ImageSlot slot) -> const ImageDesc* {
    const ImageDesc& d = c.GetImage(slot);
    return d.IsEmpty() ? nullptr : &d;
  };
  const ImageDesc* d = nullptr;
  if (!c.IsEnabled()) d = pick(ImageSlot::Disabled);
  if (!d && selected && c.IsHot()) d = pick(ImageSlot::SelectedHot);
  if (!d && selected) d = pick(ImageSlot::Selected);
  if (!d && c.IsPushed()) d = pick(ImageSlot::Pushed);
  if (!d && c.IsHot()) d = pick(ImageSlot::Hot);
  if (!d && c.IsFocused()) d = pick(ImageSlot::Focused);
  if (!d) d = &c.GetImage(ImageSlot::Normal);
  return *d;
}

void PaintCheckMark(cairo_t* cr, const Rect& rc, bool selected, bool hot) {
  // Used only when the skin gives a check box no images.
  const double s = std::min(rc.Width(), rc.Height());
  // The box is a square of the shorter side, at the left edge and centered vertically.
  const double x = rc.left, y = rc.top + (rc.Height() - s) / 2;
  // The half-pixel offset puts the 1-pixel outline on pixel centers, so it stays sharp.
  RoundedPath(cr, x + 0.5, y + 0.5, s - 1, s - 1, 3);
  if (selected) {
    SetColor(cr, kAccent);
    cairo_fill(cr);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_set_line_width(cr, 2);
    // The tick's points are fractions of the box size, so the mark scales with the control.
    cairo_move_to(cr, x + s * 0.25, y + s * 0.52);
    cairo_line_to(cr, x + s * 0.43, y + s * 0.70);
    cairo_line_to(cr, x + s * 0.76, y + s * 0.32);
    cairo_stroke(cr);
  } else {
    SetColor(cr, hot ? kAccent : 0xFFB8BEC7);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
  }
}

void PaintControl(cairo_t* cr, CWindowUI& window, CImageCache& images, CControlUI& c, const PaintOptions& options) {
  const Rect& rc = c.GetPos();
  if (rc.IsEmpty()) return;
  PaintBackground(cr, images, c);
  // Containers and web browsers get only background and border here. PaintTree paints a
  // container's children.
  if (dynamic_cast<CContainerUI*>(&c) || dynamic_cast<CWebBrowserUI*>(&c)) {
    PaintBorder(cr, c, 0);
    return;
  }
  const Color textColor = TextColorOf(c);
  if (auto* progress = dynamic_cast<CProgressUI*>(&c)) {
    // The range has a floor of 1, so min equal to max cannot divide by zero. For example, min 0,
    // max 200, value 50 and width 120 give part 0.25 and a 30-pixel bar.
    const int range = std::max(1, progress->GetMaxValue() - progress->GetMinValue());
    const double part = double(progress->GetValue() - progress->GetMinValue()) / range;
    Rect fore = rc;
    // A horizontal bar grows from the left and a vertical bar grows up from the bottom.
    if (progress->IsHorizontal()) fore.right = rc.left + static_cast<int>(std::lround(rc.Width() * part));
    else fore.top = rc.bottom - static_cast<int>(std::lround(rc.Height() * part));
    if (!fore.IsEmpty()) {
      cairo_save(cr);
      cairo_rectangle(cr, fore.left, fore.top, fore.Width(), fore.Height());
      cairo_clip(cr);
      // The full-size pill or image is drawn under a clip to the filled part, so the rounded ends
      // belong to the whole track and are revealed step by step.
      if (c.GetImage(ImageSlot::Fore).IsEmpty()) {
        SetColor(cr, kAccent);
        RoundedPath(cr, rc.left, rc.top, rc.Width(), rc.Height(), rc.Height() / 2.0);
        cairo_fill(cr);
      } else {
        DrawImage(cr, images, c.GetImage(ImageSlot::Fore), rc);
      }
      cairo_restore(cr);
    }
    DrawRuns(cr, window, c, c.GetTextRuns(), textColor, TextBox(c), false);
    return;
  }
  if (auto* edit = dynamic_cast<CEditUI*>(&c)) {
    DrawImage(cr, images, StateImage(c, false), rc);
    PaintBorder(cr, c, kAccent);
    const bool rich = dynamic_cast<CRichEditUI*>(&c) != nullptr;
    // When real widgets draw edit text, only the frame is painted here. Rich edits still paint
    // their placeholder, and it wraps.
    const bool drawText = !options.widgetsDrawEditText;
    if (c.GetText().empty() && !edit->GetTipValue().empty() && (drawText || rich)) {
      DrawRuns(cr, window, c, {TextRun{edit->GetTipValue()}}, edit->GetTipValueColor(), TextBox(c), rich);
    } else if (drawText) {
      // A password shows one bullet per stored character, so the bullet count follows the text
      // length.
      std::wstring shown = edit->IsPassword() ? std::wstring(c.GetText().size(), L'\u2022') : c.GetText();
      DrawRuns(cr, window, c, {TextRun{shown}}, textColor, TextBox(c), rich);
    }
    return;
  }
  auto* check = dynamic_cast<CCheckBoxUI*>(&c);
  const bool selected = check && check->IsSelected();
  const ImageDesc& image = StateImage(c, selected);
  // The built-in check mark is drawn only when the skin gives neither a normal nor a selected
  // image.
  if (check && c.GetImage(ImageSlot::Normal).IsEmpty() && c.GetImage(ImageSlot::Selected).IsEmpty()) {
    PaintCheckMark(cr, rc, selected, c.IsHot());
  } else {
    DrawImage(cr, images, image, rc);
  }
  DrawImage(cr, images, c.GetImage(ImageSlot::Fore), rc);
  PaintBorder(cr, c, 0);
  if (auto* combo = dynamic_cast<CComboUI*>(&c)) {
    Rect box = TextBox(c);
    // 24 pixels on the right are kept free for the chevron, which is centered 14 pixels from the
    // right edge.
    box.right -= 24;
    DrawRuns(cr, window, c, {TextRun{combo->GetText()}}, textColor, box, false);
    // The drop-down chevron.
    const double cx = rc.right - 14, cy = rc.top + rc.Height() / 2.0;
    SetColor(cr, 0xFF7A7B7F);
    cairo_set_line_width(cr, 1.5);
    cairo_move_to(cr, cx - 4, cy - 2);
    cairo_line_to(cr, cx, cy + 2);
    cairo_line_to(cr, cx + 4, cy - 2);
    cairo_stroke(cr);
    return;
  }
  DrawRuns(cr, window, c, c.GetTextRuns(), textColor, TextBox(c), c.IsWordBreak());
}

void PaintTree(cairo_t* cr, CWindowUI& window, CImageCache& images, CControlUI& c, const PaintOptions& options) {
  // A hidden control hides its whole subtree.
  if (!c.IsVisible()) return;
  const Rect& rc = c.GetPos();
  cairo_save(cr);
  // The clip is saved and restored around each control, so children are clipped to every
  // ancestor's rectangle and siblings are not affected.
  cairo_rectangle(cr, rc.left, rc.top, rc.Width(), rc.Height());
  cairo_clip(cr);
  PaintControl(cr, window, images, c, options);
  if (auto* container = dynamic_cast<CContainerUI*>(&c)) {
    for (int i = 0; i < container->GetCount(); ++i) PaintTree(cr, window, images, *container->GetItemAt(i), options);
  }
  cairo_restore(cr);
}

// The keyboard focus: a 2-pixel rounded outline a gap outside the control, pulled inside the
// window where the control touches its edge, so no side is cut off.
void PaintFocusRing(cairo_t* cr, CWindowUI& window) {
  if (!window.IsFocusRingShown()) return;
  CControlUI& c = *window.GetFocus();
  const Rect& rc = c.GetPos();
  if (rc.IsEmpty()) return;
  constexpr double kWidth = 2, kGap = 2;
  const Size size = window.GetClientSize();
  // The stroke's center line lies 3 pixels outside the control, which is the gap plus half the
  // line width.
  const double out = kGap + kWidth / 2;
  // The center line is clamped to half a line width inside the window, so a control at left 0 gets
  // its ring at x = 1 with the stroke fully visible.
  const double left = std::max(rc.left - out, kWidth / 2), top = std::max(rc.top - out, kWidth / 2);
  const double right = std::min(rc.right + out, size.cx - kWidth / 2);
  const double bottom = std::min(rc.bottom + out, size.cy - kWidth / 2);
  // A ring squeezed to under 4 pixels between its clamped sides is not drawn.
  if (right - left < 4 || bottom - top < 4) return;
  // Rounded like the control's own corners (an image's nine-grid corner), a little rounder
  // for the gap.
  const ImageDesc& image = c.GetImage(ImageSlot::Normal);
  // The ring follows the widest of the border radius and the normal image's nine-grid corners.
  const int corner = std::max({c.GetBorderRound() / 2, image.corner.left, image.corner.top});
  const Color color = window.Skin().window.focusColor ? window.Skin().window.focusColor : kAccent;
  cairo_save(cr);
  SetColor(cr, color);
  cairo_set_line_width(cr, kWidth);
  // The gap is added to the radius so the ring stays parallel to the control's corner, with a
  // minimum of 4. A border round of 8 gives a radius of 4 + 3 = 7.
  RoundedPath(cr, left, top, right - left, bottom - top, corner + out > 4 ? corner + out : 4);
  cairo_stroke(cr);
  cairo_restore(cr);
}

}  // namespace

void RoundedPath(cairo_t* cr, double x, double y, double w, double h, double r) {
  // Clamped so opposite arcs never overlap. A radius of 0 or less falls back to a plain rectangle.
  r = std::min({r, w / 2, h / 2});
  if (r <= 0) {
    cairo_rectangle(cr, x, y, w, h);
    return;
  }
  // A new sub-path keeps the first arc from being joined by a line to the current point. The arcs
  // then run clockwise from the top-right corner.
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
  cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
  cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
  cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
}

std::string FontFamilies(const FontDesc& font) {
  std::string families = plat::WideToUtf8(font.name);
  for (char& ch : families) {
    // Pango reads commas as separators between families, so a comma inside the skin name is turned
    // into a space to keep the name as one family.
    if (ch == ',') ch = ' ';
  }
  // An empty skin name leaves only the fallback families.
  if (!families.empty()) families += ",";
  return families + "Noto Sans,Noto Sans CJK SC,sans-serif";
}

// The size of the text on one unwrapped line, in pixels.
Size CPangoMetrics::Measure(const FontDesc& font, std::wstring_view text) {
  LayoutPtr layout = MakeLayout(SharedContext(), font, plat::WideToUtf8(text));
  int w = 0, h = 0;
  pango_layout_get_pixel_size(layout.get(), &w, &h);
  return Size{w, h};
}

int CPangoMetrics::MeasureWrapped(const FontDesc& font, std::wstring_view text, int width) {
  LayoutPtr layout = MakeLayout(SharedContext(), font, plat::WideToUtf8(text));
  // The width has a floor of 1. The wrap mode matches DrawRuns, so the measured height agrees with
  // what is painted, and only the height is returned.
  pango_layout_set_width(layout.get(), std::max(1, width) * PANGO_SCALE);
  pango_layout_set_wrap(layout.get(), PANGO_WRAP_WORD_CHAR);
  int w = 0, h = 0;
  pango_layout_get_pixel_size(layout.get(), &w, &h);
  return h;
}

void PaintWindow(cairo_t* cr, CWindowUI& window, CImageCache& images, const PaintOptions& options) {
  // Layout runs first, so the control positions used below are current.
  window.EnsureLayout();
  const Size size = window.GetClientSize();
  const Color bk = window.Skin().window.bkColor;
  if (AlphaOf(bk) > 0) {
    SetColor(cr, bk);
    cairo_rectangle(cr, 0, 0, size.cx, size.cy);
    cairo_fill(cr);
  }
  if (CControlUI* root = window.GetRoot()) PaintTree(cr, window, images, *root, options);
  // The focus ring is drawn after the whole tree, so no control covers it.
  PaintFocusRing(cr, window);
}

}  // namespace ui
