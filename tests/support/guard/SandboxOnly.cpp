// Linked into every test program: from its first instruction on, the machine's runtime folder
// is out of bounds for it and for every program it starts (they inherit the environment), so
// a test that forgets its sandbox stops at once instead of publishing windows, locks or
// sockets in the real /run/qev.
#include <cstdlib>

namespace {

const bool kSandboxOnly = [] { return ::setenv("QEV_SANDBOX_ONLY", "1", 1) == 0; }();

}  // namespace
