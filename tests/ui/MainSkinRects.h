#pragma once
// Where the main skin (data/skin/skin.xml) puts the controls the on-screen tests read, in
// window coordinates; the pages holding them are hidden when a viewer lists its controls.
#include "ui/toolkit/Geometry.h"

namespace uitest::mainskin {

constexpr ui::Rect kInstallButton{200, 244, 400, 288};  // btn_install, the start page
constexpr ui::Rect kRunButton{200, 244, 400, 288};      // btn_run, the finished page
constexpr ui::Rect kProgressTip{24, 338, 420, 358};     // lbl_progress_tip, the download page
constexpr ui::Rect kProgressValue{420, 338, 576, 358};  // lbl_progress_value
constexpr ui::Rect kProgressBar{24, 362, 576, 368};     // progress_download

}  // namespace uitest::mainskin
