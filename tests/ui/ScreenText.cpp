#include "ScreenText.h"

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <filesystem>
#include <regex>
#include <vector>

#include "support/Sandbox.h"

namespace uitest {
namespace {

// Lower case, every run of other characters than letters and digits one space; "i", "l",
// "1" and "|" are one letter, the reader takes them for each other.
std::string Normalised(const std::string& text) {
  std::string out;
  for (char c : text) {
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (c == 'i' || c == '1' || c == '|') c = 'l';
    if (std::isalnum(static_cast<unsigned char>(c))) {
      out += c;
    } else if (!out.empty() && out.back() != ' ') {
      out += ' ';
    }
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// The fewest edits that turn needle into some substring of hay.
size_t SubstringDistance(const std::string& needle, const std::string& hay) {
  std::vector<size_t> prev(hay.size() + 1, 0), cur(hay.size() + 1, 0);
  for (size_t i = 1; i <= needle.size(); ++i) {
    cur[0] = i;
    for (size_t j = 1; j <= hay.size(); ++j) {
      cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + (needle[i - 1] == hay[j - 1] ? 0 : 1)});
    }
    std::swap(prev, cur);
  }
  return *std::min_element(prev.begin(), prev.end());
}

std::string Tesseract(const std::string& image, bool line, std::string& why) {
  // A page mixes dark text on white with light text on tinted areas: a threshold adapted to
  // each part of it reads both. A line is one uniform area, where the plain threshold does
  // better. One thread: the machine's cores are shared with the program under test.
  const qevtest::RunResult r =
      qevtest::RunProgram({"/usr/bin/tesseract", image, "-", "--psm", line ? "7" : "11", "-c",
                           line ? "thresholding_method=0" : "thresholding_method=1"},
                          {{"OMP_THREAD_LIMIT", "1"}}, 60000);
  if (r.exitCode != 0) {
    why = "tesseract failed on " + image + ": " + r.err;
    return {};
  }
  return r.out;
}

}  // namespace

std::string OcrText(const std::string& png, std::string& why, const ui::Rect& area, OcrMode mode) {
  if (access("/usr/bin/tesseract", X_OK) != 0) {
    why = "tesseract is not installed (scripts/bootstrap installs it)";
    return {};
  }
  // The prepared pictures go to a folder of this process's own, made once, never to a name
  // in the shared temporary folder someone else could have placed first.
  static const struct Folder {
    Folder() {
      std::string dir = std::filesystem::temp_directory_path().string() + "/qev-ocr-XXXXXX";
      if (mkdtemp(dir.data())) path = dir;
    }
    ~Folder() {
      std::error_code ignored;
      if (!path.empty()) std::filesystem::remove_all(path, ignored);
    }
    std::string path;
  } ocrFolder;
  const std::string& folder = ocrFolder.path;
  if (folder.empty()) {
    why = "no folder for the prepared pictures";
    return {};
  }
  static std::atomic<int> counter{0};
  const std::string image = folder + "/" + std::to_string(counter++) + ".png";
  std::vector<std::string> convert{"/usr/bin/convert", png};
  if (!area.IsEmpty()) {
    convert.insert(convert.end(), {"-crop",
                                   std::to_string(area.Width()) + "x" + std::to_string(area.Height()) + "+" +
                                       std::to_string(area.left) + "+" + std::to_string(area.top),
                                   "+repage"});
  }
  convert.insert(convert.end(), {"-colorspace", "gray", "-resize", "300%"});
  if (mode == OcrMode::kPageInverted) convert.push_back("-negate");
  convert.push_back(image);
  if (qevtest::RunProgram(convert, {}, 30000).exitCode != 0) {
    why = "ImageMagick could not prepare " + png;
    return {};
  }
  const std::string text = Tesseract(image, mode == OcrMode::kLine, why);
  unlink(image.c_str());
  return why.empty() ? text : std::string();
}

bool Shows(const std::string& reading, const std::string& phrase) {
  const std::string p = Normalised(phrase);
  return !p.empty() && SubstringDistance(p, Normalised(reading)) <= p.size() / 10;
}

std::string WrongLabels(const std::string& png, const std::map<std::string, ShownControl>& controls,
                        const std::map<std::string, std::string>& labels) {
  std::string wrong;
  for (const auto& [name, label] : labels) {
    const auto it = controls.find(name);
    if (it == controls.end()) {
      wrong += name + " is not shown; ";
      continue;
    }
    // A few pixels in: a neighbour's edge or the control's own frame at the border of the cut
    // reads as a letter, or spoils the whole line.
    const ui::Rect& rc = it->second.rc;
    std::string why;
    const std::string line = OcrText(png, why, {rc.left + 3, rc.top + 1, rc.right - 3, rc.bottom - 1}, OcrMode::kLine);
    if (!Shows(line, label)) wrong += name + " reads \"" + line.substr(0, line.find('\n')) + "\", not \"" + label + "\" " + why + "; ";
  }
  return wrong;
}

double PercentIn(const std::string& reading) {
  std::smatch m;
  if (!std::regex_search(reading, m, std::regex("([0-9]{1,3}) ?[.,] ?([0-9]{2}) ?%"))) return -1;
  return std::stod(m[1].str() + "." + m[2].str());
}

double FilledShare(const Png& png, const ui::Rect& bar) {
  const int y = (bar.top + bar.bottom) / 2;
  uint32_t rgb = 0;
  if (!png.Pixel(bar.left, y, rgb) || !png.Pixel(bar.right - 1, y, rgb)) return -1;
  int filled = 0;
  for (int x = bar.left; x < bar.right && png.Pixel(x, y, rgb); ++x) {
    const int r = (rgb >> 16) & 0xFF, b = rgb & 0xFF;
    if (b < r + 100) break;
    ++filled;
  }
  return double(filled) / bar.Width();
}

bool ShownWindow(const XvfbServer& x, const std::string& titleRegex, ui::Rect& window) {
  const qevtest::RunResult r = qevtest::RunProgram(
      {"/usr/bin/xdotool", "search", "--onlyvisible", "--name", titleRegex, "getwindowgeometry", "--shell", "%@"},
      x.Environment(), 10000);
  if (r.exitCode != 0) return false;
  const std::regex geometry("X=(-?[0-9]+)\\nY=(-?[0-9]+)\\nWIDTH=([0-9]+)\\nHEIGHT=([0-9]+)");
  bool found = false;
  for (std::sregex_iterator it(r.out.begin(), r.out.end(), geometry), end; it != end; ++it) {
    const std::smatch& m = *it;
    const ui::Rect rc{std::stoi(m[1]), std::stoi(m[2]), std::stoi(m[1]) + std::stoi(m[3]), std::stoi(m[2]) + std::stoi(m[4])};
    if (!found || rc.Width() * rc.Height() > window.Width() * window.Height()) window = rc;
    found = true;
  }
  return found;
}

int DifferingPixels(const std::string& a, const std::string& b, const ui::Rect& area) {
  const Png pa(a), pb(b);
  int n = 0;
  for (int y = area.top; y < area.bottom; ++y) {
    for (int x = area.left; x < area.right; ++x) {
      uint32_t ca = 0, cb = 1;
      if (!pa.Pixel(x, y, ca) || !pb.Pixel(x, y, cb) || ca != cb) ++n;
    }
  }
  return n;
}

}  // namespace uitest
