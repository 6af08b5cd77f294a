#pragma once
// The installer's smaller windows as their users see them, for screenshots: the privacy box
// and the retention offer box laid out from the language texts, and the overlay with its
// tip over the main window's download page.
#include <memory>
#include <string>

#include "ui/toolkit/UiContext.h"
#include "ui/toolkit/WindowUI.h"

class PromptScene {
 public:
  virtual ~PromptScene() = default;
  // The window the viewer reports on and captures (the overlay's scene: the main window,
  // with the overlay on top of it).
  virtual ui::CWindowUI& Window() = 0;
  virtual void Show() = 0;
};

// kind: "privacybox", "redeembox" or "mask"; the texts from the language file. Nothing for
// another kind or an unreadable language file.
std::unique_ptr<PromptScene> MakePromptScene(const std::string& kind, ui::CUiContext& context,
                                             const std::string& langFile, int x, int y);
