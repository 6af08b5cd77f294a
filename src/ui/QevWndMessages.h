#pragma once
// The main window's custom messages. The numbers are an interface: the setup program posts
// WM_INSTALL_PROGRESS and WM_COPYDATA, host programs and scripts post WM_DOWNLOAD_START and
// WM_APP_EXIT by number (qev-post).
#include <cstdint>

#include "platform/WindowMessages.h"

namespace qevwnd {

using plat::WM_APP_EXIT;          // 0x81BC
using plat::WM_INSTALL_PROGRESS;  // 0x046F

constexpr uint32_t WM_PREPARE_START = plat::WM_APP + 100;         // 0x8064
constexpr uint32_t WM_DOWNLOAD_START = plat::WM_APP + 101;        // 0x8065
constexpr uint32_t WM_INSTALL_SUCCESS = plat::WM_APP + 102;       // 0x8066
constexpr uint32_t WM_PREPARE_AND_DOWNLOAD = plat::WM_APP + 103;  // 0x8067
constexpr uint32_t WM_BANNER_SHOW = plat::WM_APP + 104;           // 0x8068
constexpr uint32_t WM_HIDE_TO_TRAY = plat::WM_APP + 105;          // 0x8069
constexpr uint32_t WM_APPLY_FINISH = plat::WM_APP + 106;          // 0x806A
constexpr uint32_t WM_PRIVACY_CLOSE = plat::WM_APP + 108;         // 0x806C
constexpr uint32_t WM_BANNER_LOAD = plat::WM_APP + 109;           // 0x806D
constexpr uint32_t WM_TRAY_NOTIFY = plat::WM_APP + 1984;          // 0x87C0
// Window-internal: a worker hit the end of its retries; the failure page comes up.
constexpr uint32_t WM_FLOW_FAILED = plat::WM_APP + 110;           // 0x806E
// Window-internal: the install was asked for while the preparation ran, which has now ended.
constexpr uint32_t WM_START_INSTALL = plat::WM_APP + 111;         // 0x806F

constexpr uint32_t ID_TRAY_EXIT = 520;
constexpr uint32_t ID_TRAY_OPEN = 521;
constexpr uint32_t kTrayIconId = 101;

// Control timers.
constexpr uint32_t kProgressTimer = 1982;   // on "progress_download", 1 s
constexpr uint32_t kLicenseTimer = 1988;    // on "web_license", 10 ms
constexpr uint32_t kAttentionTimer = 1990;  // on "btn_run", 500 ms

// True when the handler marks the message handled (no default processing after it).
bool MarksHandled(uint32_t message);

}  // namespace qevwnd
