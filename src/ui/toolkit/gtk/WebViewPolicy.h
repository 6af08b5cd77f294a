#pragma once
// What the web views may do, apart from the engine: the installer runs as root, and the
// banner is a remote page.
#include <string_view>

namespace ui {

// Whether a frame of a web view may go to uri. Local files never: no page and no address
// from a configuration gets to show or read them. Nor the bridge's own scheme, which
// answers calls, not pages.
bool WebNavigationAllowed(std::string_view uri);

// Whether an answer is shown in its frame: only when the engine can show its type and it
// does not ask to be saved (Content-Disposition: attachment). Anything else would become a
// download, a file written into root's home by a remote page with nobody asking.
bool ResponseShownInPlace(bool typeCanBeShown, std::string_view contentDisposition);

// An HTTP answer the page is shown for (0: not HTTP, e.g. about:blank); an error status is
// a failed load, not a page.
inline bool ShowsAsLoaded(int httpStatus) { return httpStatus < 400; }

// Whether the web engine's sandbox (bubblewrap) can run here without leaving anything on
// the machine; decided once, by starting it. Where it cannot (no user namespaces in a
// container; root with a session bus, see the source), pages run unsandboxed instead of
// not at all.
bool WebSandboxWorks();

}  // namespace ui
