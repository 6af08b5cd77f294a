#pragma once
// Reading a screenshot as a person would: its texts through tesseract, the fill of a
// progress bar, and whether two shots differ in an area.
#include <map>
#include <string>

#include "ScreenSession.h"
#include "ui/toolkit/Geometry.h"

namespace uitest {

enum class OcrMode {
  kPage,          // sparse text anywhere, dark on light
  kPageInverted,  // the same inverted: white text on the buttons' blue reads only so
  kLine,          // one line (a button, a label)
};

// What tesseract reads in area of a PNG (the whole picture when area is empty); "" with why
// set when it could not be read. The area is cut out, made grey and enlarged three times, as
// the skins' 11 to 13 pixel text is below what the reader takes reliably.
std::string OcrText(const std::string& png, std::string& why, const ui::Rect& area = {}, OcrMode mode = OcrMode::kPage);

// Whether reading shows phrase: both lower case, every run of other characters than letters
// and digits one space, "I", "l", "1" and "|" one letter; phrase must appear with at most one
// slip in ten characters (a lost or doubled letter).
bool Shows(const std::string& reading, const std::string& phrase);

// Each control of labels (name to the text it should show) read as one line in its rectangle
// of png (window coordinates, as controls gives them); "" when every one shows its text, else
// what each wrong or missing one read.
std::string WrongLabels(const std::string& png, const std::map<std::string, ShownControl>& controls,
                        const std::map<std::string, std::string>& labels);

// The first "NN.NN%" of a reading, spaces allowed around the dot; -1 when there is none.
double PercentIn(const std::string& reading);

// The share (0..1) of a horizontal progress bar filled, measured along the middle row of its
// rectangle (screen coordinates of the picture): the run of fill-coloured columns (clearly
// blue) from its left end. -1 when the rectangle is outside the picture.
double FilledShare(const Png& png, const ui::Rect& bar);

// The screen rectangle of the largest visible window whose title matches titleRegex
// (xdotool's search; a main window's overlay or prompt may share its title); false when none
// is shown.
bool ShownWindow(const XvfbServer& x, const std::string& titleRegex, ui::Rect& window);

// rc, given in window coordinates, moved onto the screen.
inline ui::Rect OnScreen(const ui::Rect& window, const ui::Rect& rc) {
  return {window.left + rc.left, window.top + rc.top, window.left + rc.right, window.top + rc.bottom};
}

// How many pixels of area differ between two pictures (a pixel missing from either counts).
int DifferingPixels(const std::string& a, const std::string& b, const ui::Rect& area);

}  // namespace uitest
