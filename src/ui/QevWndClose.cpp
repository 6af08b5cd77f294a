// Closing paths, the tray and the retention prompts. Placeholder bodies until they land.
#include "ui/QevWnd.h"

int QevWnd::ShowRedeem() { return -1; }
int QevWnd::ShowPrivacyBox() { return 2; }
void QevWnd::MinimizeToTray() { Minimize(); }
void QevWnd::RestoreFromTray() { BringToFront(); }
void QevWnd::ShowMask(bool) {}
void QevWnd::SetMaskCloseOffered(bool) {}
