#pragma once
// The rules of the privacy-postponed download page, as pure functions: when the install
// phase begins (the download can no longer be stopped nor its folder changed), how sizes
// read, the colour of the space line, and which program a running copy of the product is.
#include <cstdint>
#include <string>

namespace qevwnd {

// real: the flow's progress; shown: the display's. The download's share of the bar ends at
// 80 in privacy-postponed mode and at 69 (70 times 0.99) otherwise.
bool IsInstallingPhase(bool privacy, int real, int shown);

// "%.2f GB" from 2^30 bytes, "%.2f MB" from 2^20, "%.2f KB" from 2^10, else "%llu B".
std::wstring SizeText(uint64_t bytes);

// Grey while the free space covers the requirement, red when it falls short.
constexpr uint32_t kSpaceEnoughColor = 0xFF747579;
constexpr uint32_t kSpaceShortColor = 0xFFEB0000;
uint32_t SpaceInfoColor(uint64_t freeBytes, uint64_t requiredBytes);

// The program of an installed product from its registration: "InstallName" when it names
// a program by its absolute path, a bare name inside "InstallPath", else the install folder
// itself (every program under it). Empty when neither says where the product is. A search
// text that is not absolute would match any process whose path merely contains it.
std::wstring RunningProductProgram(const std::wstring& installName, const std::wstring& installPath);

// The settings row "Install to: [folder] Change" reads as one: the folder field starts a
// small gap after the label's text, whatever the language, and keeps its right edge; a
// very long label is cut so the field keeps room for the folder.
struct InstallRowPlacement {
  int labelWidth = 0;
  int fieldLeft = 0;
  int fieldWidth = 0;
};
InstallRowPlacement PlaceInstallRow(int labelLeft, int labelTextWidth, int fieldRight);

// The last component of a program path.
std::wstring ProgramFileName(const std::wstring& program);

}  // namespace qevwnd
