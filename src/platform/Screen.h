#pragma once
// The primary screen's size in pixels. Without a screen (the headless backend) there is
// none to measure and the answer is 0*0; the screen backend installs its reader once it is
// running.
namespace plat {

struct ScreenSize {
  int width = 0;
  int height = 0;
};

ScreenSize GetScreenSize();

// Returns false when it cannot tell; the answer is then 0*0.
using ScreenSizeReader = bool (*)(int& width, int& height);
void SetScreenSizeReader(ScreenSizeReader reader);

}  // namespace plat
