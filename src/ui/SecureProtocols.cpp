/*
 * Reads and writes the current user's SecureProtocols DWORD in the registry, and sets the TLS 1.1
 * and 1.2 bits only when neither of them is set yet.
 */
#include "ui/SecureProtocols.h"

#include "platform/Registry.h"

namespace qevwnd {
namespace {

constexpr const wchar_t* kKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
constexpr const wchar_t* kValue = L"SecureProtocols";

}  // namespace

uint32_t ReadSecureProtocols() {
  return plat::Registry::ReadDword(plat::Hive::CurrentUser, plat::RegView::Default, kKey, kValue).value_or(0);
}

bool WriteSecureProtocols(uint32_t value) {
  return plat::Registry::WriteDword(plat::Hive::CurrentUser, plat::RegView::Default, kKey, kValue, value);
}

bool EnableModernTls(uint32_t& before) {
  before = ReadSecureProtocols();
  // One of the two bits being on is enough to leave the value alone; the other bit stays as it is.
  if (before & (kTls11 | kTls12)) return false;
  // The bits already stored are kept, and only the two TLS bits are added.
  WriteSecureProtocols(before | kTls11 | kTls12);
  return true;
}

}  // namespace qevwnd
