/*
 * Computes pixel positions from measured widths in one of three layouts. Everything may fit on one
 * line; the privacy link and what follows it may move to a second line; or the check box, lead and
 * privacy link stay on the first line while the joiner, licence link and tail take the second.
 */
#include "ui/AgreementLine.h"

namespace qevwnd {

AgreementPlacement PlaceAgreementLine(const AgreementWidths& w) {
  AgreementPlacement out;
  out.showTail = w.tail >= 1;
  out.total = w.lead + w.privacy + w.joiner + w.eula + 36;
  if (out.showTail) out.total += w.tail + 5;
  if (out.total < 480) {
    out.first = out.total;
  } else {
    out.second = w.privacy + w.joiner + w.eula + 10;
    if (w.tail > 0) out.second += w.tail + 5;
    if (out.second < 481) {
      out.first = w.lead + 21;
    } else {
      out.split = true;
      out.second = out.second - w.privacy - 5;
      out.first = w.lead + w.privacy + 26;
    }
  }
  // For example, widths 100, 80, 20, 90 and 0 give a total of 326, which fits on one line: first
  // is 326, x0 is 137, y is 330, privacy is at 263 and joiner at 348.
  int y = out.second < 1 ? 330 : 320;
  const int x0 = (600 - out.first) / 2;
  out.checkBox = {x0, y};
  out.lead = {x0 + 21, y};
  const int x2 = (600 - out.second) / 2;
  if (out.split || out.second < 1) {
    out.privacy = {x0 + 21 + w.lead + 5, y};
  } else {
    y = 340;
    out.privacy = {x2, y};
  }
  int start = out.privacy.x + w.privacy + 5;
  if (out.split) {
    y += 20;
    start = x2;
  }
  out.joiner = {start, y};
  out.eula = {start + w.joiner + 5, y};
  out.tail = {start + w.joiner + w.eula + 10, y};
  return out;
}

}  // namespace qevwnd
