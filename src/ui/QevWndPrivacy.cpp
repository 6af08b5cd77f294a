// Privacy-postponed mode. Placeholder bodies until it lands.
#include "ui/QevWnd.h"

void QevWnd::setEditInstallPathDownload(const std::wstring&) {}
void QevWnd::UpdateSpaceInfo_PrivacyPostpone() {}
void QevWnd::showInstallArea_PrivacyMode(bool) {}
void QevWnd::OnClose_PrivacyMode_Download() {}
