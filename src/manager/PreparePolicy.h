#pragma once
// The choices preparation makes from the embedded and the server configuration, as pure
// functions.
#include <cstdint>
#include <string>
#include <vector>

#include "config/ProductConfig.h"
#include "config/ServerConfig.h"

// "InstallTime" in seconds; outside 120..600 (a missing or bad value too) it is 240.
int32_t InstallTimeSeconds(const std::wstring& text);

// The thank-you address from the local one, "Installurl"/"OnlyUseLocalUrl" and the server's.
std::wstring ThankYouAddress(const std::wstring& local, const std::wstring& onlyUseLocal, const std::wstring& server);

struct ProductPackage {
  bool is64 = false;
  std::wstring url;
  std::wstring md5List;  // md5 + "," + history
  std::wstring sha256;   // of the same package, when the server gives one
  int64_t expectedSize = 0;
  std::vector<std::string> logLines;
};

// The package of the machine's architecture and its address, checksums and size.
ProductPackage ChooseProductPackage(const ProductConfig& product, const ServerConfig& server, bool is64BitSystem,
                                    bool isArm64);

// A dependent's md5 list: both joined by "," when both are there, else the one there is.
std::wstring DependentMd5List(const std::wstring& md5, const std::wstring& history);
