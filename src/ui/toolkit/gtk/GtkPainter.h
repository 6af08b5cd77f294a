#pragma once
// Paints a window's control tree with cairo and pango, and measures text with pango. Used
// by the GTK surface; it paints into any cairo context, so a window can also be rendered
// off screen.
#include <string>

#include "ui/toolkit/TextMetrics.h"

typedef struct _cairo cairo_t;

namespace ui {

class CWindowUI;
class CImageCache;

// Pango text metrics. Skin font names that the machine lacks fall back through Noto Sans
// and Noto Sans CJK, so Latin and CJK text both have glyphs.
class CPangoMetrics : public ITextMetrics {
 public:
  Size Measure(const FontDesc& font, std::wstring_view text) override;
  int MeasureWrapped(const FontDesc& font, std::wstring_view text, int width) override;
};

// The pango family list for a skin font ("Segoe UI" -> "Segoe UI,Noto Sans,Noto Sans CJK SC").
std::string FontFamilies(const FontDesc& font);

struct PaintOptions {
  // Edits drawn by real widgets: only their frame and the rich edits' placeholder are painted.
  bool widgetsDrawEditText = true;
};

// A closed rounded rectangle path (radius clamped to half the shorter side).
void RoundedPath(cairo_t* cr, double x, double y, double w, double h, double r);

void PaintWindow(cairo_t* cr, CWindowUI& window, CImageCache& images, const PaintOptions& options);

}  // namespace ui
