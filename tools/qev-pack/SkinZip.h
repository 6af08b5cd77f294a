#pragma once
// The skin archive (ZIPRES 133) built from a folder of skin files.
#include <string>

// Every regular file under dir, by its path relative to dir ("skin.xml", "img/a.png"), in
// name order, deflated, with a fixed time stamp so the same folder gives the same bytes.
// Hidden files and links are left out. False with a reason when a file cannot be read.
bool ZipSkinFolder(const std::string& dir, std::string& zip, std::string& error);
