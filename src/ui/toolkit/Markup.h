#pragma once
// The rich-text markup of label and button texts: "{f 1}" font 1 until "{/f}", "{c #rrggbb}"
// colour until "{/c}", "{u}" underline until "{/u}", "{l}" link until "{/l}", "{n}" a line
// break. Spans nest; a closing tag ends the innermost open span of its kind. Anything that is
// not one of these tags (an unknown tag, a lone brace, a malformed colour) stays literal
// text, so no character of a text is lost.
#include <string>
#include <string_view>
#include <vector>

#include "ui/toolkit/Geometry.h"

namespace ui {

struct TextRun {
  std::wstring text;
  int font = -1;          // -1: the control's own font
  bool hasColor = false;  // false: the control's text colour
  Color color = 0;
  bool underline = false;
  bool link = false;
  bool operator==(const TextRun&) const = default;
};

// Adjacent characters with the same style form one run; empty runs are never produced.
std::vector<TextRun> ParseMarkup(std::wstring_view text);
// The text a user sees, markup removed.
std::wstring PlainText(const std::vector<TextRun>& runs);

}  // namespace ui
