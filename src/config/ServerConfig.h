#pragma once
// The runtime configuration the maker's platform serves (or a channel build's XML file
// beside its packages). Values are text exactly as read; a consumer uses one only when it
// is non-empty.
#include <string>
#include <vector>

#include "config/ProductConfig.h"

// A dependent product the server binds to the installer, with its package checksums.
struct BindItem {
  DependentItem item;
  std::wstring md5;
  std::wstring history_md5_32;
  std::wstring md5_64;
  std::wstring history_md5_64;
  std::wstring md5_arm64;
  std::wstring history_md5_arm64;
  std::wstring filesize;
  // SHA-256 of the packages (hex), checked besides the MD5 when given.
  std::wstring sha256;
  std::wstring sha256_64;
  std::wstring sha256_arm64;
};

struct ServerConfig {
  std::wstring name;
  std::wstring version;
  std::wstring process_name;
  std::wstring install_url;
  std::wstring download_url;
  std::wstring download_url_with_framework;
  std::wstring download_url_net;
  std::wstring download_url_net_with_framework;
  std::wstring download_url_x64;
  std::wstring download_url_arm64;
  std::wstring banner_url;
  std::wstring oiap_url;
  std::wstring user_agreement_url;
  std::wstring privacy_agreement_url;
  std::wstring md5;
  std::wstring history_md5_32;
  std::wstring md5_64;
  std::wstring history_md5_64;
  std::wstring md5_arm64;
  std::wstring history_md5_arm64;
  std::wstring filesize;
  std::wstring sha256;  // SHA-256 of the packages (hex), checked besides the MD5 when given
  std::wstring sha256_64;
  std::wstring sha256_arm64;
  std::wstring netfx_minver;
  std::wstring netfxlite_url;
  std::wstring languages;
  std::wstring Url_Jump;
  std::wstring install_error_url;
  std::wstring custom_install_path;
  std::wstring is_allow_install_admin_path;
  std::wstring not_support_win32;
  std::wstring download_process_config;
};

struct ServerConfigDocument {
  bool hasRuntime = false;
  std::vector<BindItem> items;  // every "item" of "bind", in document order
};

// Reads a "cvrp/downloader" document into config (elements missing from it leave their
// field unchanged) and lists its bind items. False, with config untouched, when the text
// is not XML or lacks "cvrp" or "downloader".
bool ParseServerConfig(const std::wstring& text, ServerConfig& config, ServerConfigDocument& doc);

// A bind item replaces an embedded dependent only with a product id and at least one
// package address, and only when its id and executable name are safe path components.
bool BindItemUsable(const BindItem& item);

// The non-empty ones of the values joined by ",".
std::wstring JoinNonEmpty(const std::vector<const std::wstring*>& values);
