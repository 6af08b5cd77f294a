/*
 * Checks a document's bytes in two steps, UTF-8 validity first and XML well-formedness second, and
 * returns the first fault as a phrase, or an empty string when both pass.
 */
#include "DocumentCheck.h"

#include "config/XmlDocument.h"
#include "platform/TextConv.h"

std::string DocumentFault(const std::string& bytes) {
  const size_t bad = plat::FirstInvalidUtf8(bytes);
  if (bad != std::string::npos) {
    return plat::Format("is not valid UTF-8: byte 0x%02X at offset %zu", static_cast<unsigned char>(bytes[bad]),
                        bad);
  }
  XmlDocument doc;
  if (!doc.SetDoc(plat::Utf8ToWide(bytes))) return "is not well-formed XML";
  return std::string();
}
