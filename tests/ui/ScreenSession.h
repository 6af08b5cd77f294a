#pragma once
// A screen for one test: a private Xvfb on a display number it picks itself, and
// qev-skinview showing one skin on it, driven through its standard input and output.
// Both are stopped by the destructor. Nothing here talks to a session bus: the children
// get DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent, GSETTINGS_BACKEND=memory and
// NO_AT_BRIDGE=1.
#include <sys/types.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "ui/toolkit/Geometry.h"

typedef struct _cairo_surface cairo_surface_t;

namespace uitest {

class XvfbServer {
 public:
  XvfbServer() = default;
  ~XvfbServer();
  // False with a reason when Xvfb is missing or does not come up within a few seconds.
  bool Start(std::string& why);
  const std::string& Display() const { return m_display; }
  std::map<std::string, std::string> Environment() const;
  // Starts xcompmgr on the display (stopped with the server). False when it is missing.
  bool StartCompositor(std::string& why);

 private:
  pid_t m_pid = -1;
  pid_t m_compositor = -1;
  std::string m_display;
};

struct ShownControl {
  std::string kind;
  ui::Rect rc;  // window coordinates
};

class SkinViewer {
 public:
  ~SkinViewer();
  bool Start(const XvfbServer& x, const std::string& skinFile, bool web, std::string& why);
  // One of the installer's own windows (qev-skinview --window KIND) with the product's texts.
  bool StartWindow(const XvfbServer& x, const std::string& kind, std::string& why);
  // Another program that speaks the viewer's protocol ("ready", "control" lines, "shot").
  bool StartProgram(const XvfbServer& x, const std::vector<std::string>& argv, const std::string& what,
                    std::string& why);
  // Next output line starting with prefix, within timeoutMs; empty when none came.
  std::string WaitFor(const std::string& prefix, int timeoutMs = 8000);
  void Send(const std::string& command);
  // Ends the viewer (end of its input) and returns its exit code: 0 when it quit cleanly,
  // without a leak or a crash under the sanitizers; -1 when it had to be killed.
  int Quit();
  bool Running() const { return m_pid > 0; }
  // Lines seen so far.
  const std::vector<std::string>& Lines() const { return m_lines; }
  bool Composited() const;

  // Set in the viewer's environment over the screen's (before it starts).
  std::map<std::string, std::string> extraEnv;
  ui::Rect window;  // on the screen
  std::map<std::string, ShownControl> controls;

 private:
  bool ReadLine(std::string& line, int timeoutMs);
  pid_t m_pid = -1;
  int m_in = -1;
  int m_out = -1;
  std::string m_buffer;
  std::vector<std::string> m_lines;
  size_t m_seen = 0;
  std::string m_sysroot;  // the viewer's own machine, when the test has no sandbox
};

// A decoded PNG; pixels as 0xRRGGBB.
class Png {
 public:
  explicit Png(const std::string& path);
  ~Png();
  Png(const Png&) = delete;
  Png& operator=(const Png&) = delete;
  // False outside the image or when it could not be read.
  bool Pixel(int x, int y, uint32_t& rgb) const;

 private:
  cairo_surface_t* m_s;
};

// build/screenshots/<name>.png, the folder made when missing.
std::string ScreenshotFile(const std::string& name);

// Runs xdotool on the display; false when it failed.
bool XdoTool(const XvfbServer& x, const std::vector<std::string>& args);
// The whole screen as a PNG file (ImageMagick's import).
bool CaptureScreen(const XvfbServer& x, const std::string& png);

}  // namespace uitest
