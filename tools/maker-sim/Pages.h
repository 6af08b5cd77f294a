#pragma once
// Web pages of our own that a route can serve with "page = NAME", for the installer's web
// views in tests and the demo:
//   banner   the download page's banner: a button that asks the installer, through
//            window.external.CVClientFunction, to open an address (the page's "open" query
//            value, else /lumen/whats-new on the same host); CVAppInvoke(text) and the
//            bridge's answer are reported back to the same host as
//            GET /banner/invoked?text=... and GET /banner/answered?text=...
//   licence  the licence and privacy texts, with the anchors #license and #privacy
#include <string>

namespace makersim {

// nullptr for an unknown name.
const char* BuiltInPage(const std::string& name);

}  // namespace makersim
