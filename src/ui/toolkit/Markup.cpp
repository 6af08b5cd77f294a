/*
 * Splits marked-up text into styled runs. ParseMarkup scans for braces, and ApplyTag updates a
 * Style made of font and colour stacks plus underline and link counters. Append turns each stretch
 * of literal text into a run with the style in force, merging it into the previous run when the
 * style is equal.
 */
#include "ui/toolkit/Markup.h"

#include "ui/toolkit/SkinValues.h"

namespace ui {
namespace {

struct Style {
  std::vector<int> fonts;
  std::vector<Color> colors;
  // These are counters, not flags, so nested {u} or {l} spans close correctly, and a stray close
  // never goes below 0.
  int underline = 0;
  int link = 0;
};

void Append(std::vector<TextRun>& runs, const Style& s, std::wstring_view text) {
  if (text.empty()) return;
  TextRun r;
  r.font = s.fonts.empty() ? -1 : s.fonts.back();
  r.hasColor = !s.colors.empty();
  r.color = s.colors.empty() ? 0 : s.colors.back();
  r.underline = s.underline > 0;
  r.link = s.link > 0;
  if (!runs.empty()) {
    TextRun& last = runs.back();
    if (last.font == r.font && last.hasColor == r.hasColor && last.color == r.color &&
        last.underline == r.underline && last.link == r.link) {
      last.text.append(text);
      return;
    }
  }
  r.text = std::wstring(text);
  runs.push_back(std::move(r));
}

// Applies one tag (the text between the braces); false when it is not a tag we know.
bool ApplyTag(std::wstring_view tag, Style& s, std::vector<TextRun>& runs) {
  if (tag == L"u") return ++s.underline, true;
  if (tag == L"l") return ++s.link, true;
  if (tag == L"/u") return s.underline = s.underline > 0 ? s.underline - 1 : 0, true;
  if (tag == L"/l") return s.link = s.link > 0 ? s.link - 1 : 0, true;
  if (tag == L"/f") {
    if (!s.fonts.empty()) s.fonts.pop_back();
    return true;
  }
  if (tag == L"/c") {
    if (!s.colors.empty()) s.colors.pop_back();
    return true;
  }
  if (tag == L"n") {
    Append(runs, s, L"\n");
    return true;
  }
  if (tag.size() > 2 && tag[0] == L'f' && tag[1] == L' ') {
    int id = 0;
    // A non-numeric or negative font id makes the tag unknown, so it stays literal.
    if (!ParseInt(tag.substr(2), id) || id < 0) return false;
    s.fonts.push_back(id);
    return true;
  }
  if (tag.size() > 2 && tag[0] == L'c' && tag[1] == L' ') {
    Color c = 0;
    if (!ParseColor(tag.substr(2), c)) return false;
    s.colors.push_back(c);
    return true;
  }
  return false;
}

}  // namespace

std::vector<TextRun> ParseMarkup(std::wstring_view text) {
  std::vector<TextRun> runs;
  Style s;
  size_t literalStart = 0;
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] != L'{') {
      ++i;
      continue;
    }
    const size_t close = text.find(L'}', i + 1);
    // With no closing brace, everything from literalStart on is appended literally after the loop.
    if (close == std::wstring_view::npos) break;
    const std::wstring_view tag = text.substr(i + 1, close - i - 1);
    // The text so far keeps the style in force before the tag.
    Style before = s;
    std::vector<TextRun> pending;
    // Only {n} fills pending; its line break is appended after the preceding literal text, with
    // the style in force before the tag.
    if (ApplyTag(tag, s, pending)) {
      Append(runs, before, text.substr(literalStart, i - literalStart));
      for (const TextRun& r : pending) Append(runs, before, r.text);
      i = close + 1;
      literalStart = i;
    } else {
      // An unknown tag advances one character only, so its brace becomes literal and a brace
      // inside it can still open a real tag.
      ++i;
    }
  }
  Append(runs, s, text.substr(literalStart));
  return runs;
}

std::wstring PlainText(const std::vector<TextRun>& runs) {
  std::wstring out;
  for (const TextRun& r : runs) out += r.text;
  return out;
}

}  // namespace ui
