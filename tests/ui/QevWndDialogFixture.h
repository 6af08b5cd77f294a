#pragma once
// The main window with its dialogs' skins, on the headless toolkit, for the prompts' and
// checks' tests: the manager set up for product "Corvane Lumen", the English texts, a log.
#include "QevWndFixture.h"

namespace uitest {

class QevWndDialogTest : public QevWndFixture {
 protected:
  void SetUp() override {
    QevWndFixture::SetUp();
    mgr.m_product.Languages = L"English";
  }
};

}  // namespace uitest
