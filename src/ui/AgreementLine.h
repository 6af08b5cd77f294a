#pragma once
// Where the agreement sentence under the install button goes: check box, lead text,
// privacy link, joining word, licence link and tail, on one or two lines centred in the
// 600-pixel window. Widths are what the toolkit measured for each text in its control's font.
#include "ui/toolkit/Geometry.h"

namespace qevwnd {

struct AgreementWidths {
  int lead = 0, privacy = 0, joiner = 0, eula = 0, tail = 0;
};

struct AgreementPlacement {
  int total = 0, first = 0, second = 0;
  bool split = false;  // the licence link and tail go to a line of their own
  bool showTail = true;
  ui::Point checkBox, lead, privacy, joiner, eula, tail;
};

AgreementPlacement PlaceAgreementLine(const AgreementWidths& w);

}  // namespace qevwnd
