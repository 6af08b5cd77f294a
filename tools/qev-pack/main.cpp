// qev-pack: appends a resource bundle to a copy of the installer, or lists a file's bundle.
//
//   qev-pack --exe FILE --out FILE [--product FILE] [--lang FILE] [--skin FILE | --skin-dir DIR]
//            [--netfx-check FILE] [--netfx-config FILE] [--icon FILE]
//            [--version a.b.c.d] [--resource TYPE:ID=FILE ...] [--config-key FILE]
//   qev-pack --list FILE
//
// Exit codes: 0 done, 1 a file could not be read or written (or has no bundle to list),
// 2 the command line is wrong, 3 the product configuration, the language table or the
// framework checker's configuration is not valid UTF-8 or not well-formed XML (nothing is
// written). --resource packs any bytes
// unchecked.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "DocumentCheck.h"
#include "SkinZip.h"
#include "engine/Ed25519.h"
#include "platform/Base64.h"
#include "platform/Folders.h"
#include "platform/ResourceBundle.h"

namespace {

// kBadDocument covers both a failed document check and a product configuration that the key cannot
// be written into.
constexpr int kOk = 0;
constexpr int kError = 1;
constexpr int kUsage = 2;
constexpr int kBadDocument = 3;

void PrintUsage(FILE* to) {
  std::fputs(
      "usage: qev-pack --exe FILE --out FILE [--product FILE] [--lang FILE] [--skin FILE | --skin-dir DIR]\n"
      "                [--netfx-check FILE] [--netfx-config FILE] [--icon FILE]\n"
      "                [--version a.b.c.d] [--resource TYPE:ID=FILE ...] [--config-key FILE]\n"
      "       qev-pack --list FILE\n"
      "  --product FILE           product configuration (XML 106)\n"
      "  --lang FILE              language table (XML 131)\n"
      "  --skin FILE              skin archive (ZIPRES 133)\n"
      "  --skin-dir DIR           the skin archive zipped from the files of DIR\n"
      "  --netfx-check FILE       framework checker program (EXE 105)\n"
      "  --netfx-config FILE      framework checker configuration (XML 109)\n"
      "  --icon FILE              the product's icon, a PNG file (ICON 101): tray and notifications\n"
      "  --version a.b.c.d        version resource (VERSION 1)\n"
      "  --resource TYPE:ID=FILE  any resource\n"
      "  --config-key FILE        the maker's Ed25519 public key (PEM, or base64 of the raw key):\n"
      "                           written into the product configuration as RuntimeConfigKey, so\n"
      "                           the installer uses only a runtime configuration signed with it\n"
      "  --list FILE              prints type, id and size of each resource of FILE\n",
      to);
}

int Usage(const std::string& message) {
  std::fprintf(stderr, "qev-pack: %s\n", message.c_str());
  PrintUsage(stderr);
  return kUsage;
}

// One resource to pack, gathered from the command line and turned into a plat::Resource only after
// all options are read.
struct Wanted {
  std::string type;
  uint32_t id = 0;
  std::string file;     // read from this file, or
  // Used by --skin-dir for its zipped bytes and by --version for its a.b.c.d text, both of which
  // are already in memory.
  std::string text;     // these bytes when file is empty
  // Names the document in the error message. It is null for resources that are packed unchecked,
  // such as archives, programs and icons.
  const char* document = nullptr;  // checked as this document before packing
};

// Decimal only. At most 10 digits keeps the uint64_t sum from overflowing, because 9999999999
// fits, and the cap then rejects values such as "4294967296".
bool ParseId(const std::string& text, uint32_t& id) {
  if (text.empty() || text.size() > 10) return false;
  uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  if (v > 0xFFFFFFFFu) return false;
  id = static_cast<uint32_t>(v);
  return true;
}

// TYPE:ID=FILE
bool ParseResourceArg(const std::string& arg, Wanted& w) {
  // The type is everything before the first colon. It must not be empty and may be at most 65535
  // characters; "XML:106=a.xml" gives type XML, id 106 and file a.xml.
  const size_t colon = arg.find(':');
  if (colon == std::string::npos || colon == 0 || colon > 0xFFFF) return false;
  const size_t eq = arg.find('=', colon + 1);
  // The file part must not be empty. An empty or non-numeric ID between ':' and '=' is left for
  // ParseId to reject.
  if (eq == std::string::npos || eq + 1 == arg.size()) return false;
  w.type = arg.substr(0, colon);
  w.file = arg.substr(eq + 1);
  return ParseId(arg.substr(colon + 1, eq - colon - 1), w.id);
}

// Because a match is replaced in place, the resource keeps the position of the option that first
// named it.
void AddWanted(std::vector<Wanted>& list, Wanted w) {
  // A later option for the same resource wins.
  for (Wanted& existing : list) {
    if (existing.type == w.type && existing.id == w.id) {
      existing = std::move(w);
      return;
    }
  }
  list.push_back(std::move(w));
}

// Prints one "type id size" line per resource, in the order Entries returns them.
int List(const std::string& path) {
  plat::ResourceBundle bundle;
  if (!bundle.Load(path)) {
    std::fprintf(stderr, "qev-pack: %s has no readable resource bundle\n", path.c_str());
    return kError;
  }
  for (const plat::Resource& r : bundle.Entries()) {
    std::printf("%s %u %zu\n", r.type.c_str(), r.id, r.bytes.size());
  }
  return kOk;
}

// The product configuration with its RuntimeConfigKey element set to key (base64), replacing
// one that is there or added as the last child of Product; "" when there is no Product.
std::string WithConfigKey(const std::string& product, const std::string& key) {
  // Replaces everything from the first opening tag to the next closing tag, so an existing key of
  // any length is swapped whole. An opening tag with no closing tag gives "".
  const std::string open = "<RuntimeConfigKey>", close = "</RuntimeConfigKey>";
  const std::string element = open + key + close;
  const size_t at = product.find(open);
  if (at != std::string::npos) {
    const size_t end = product.find(close, at);
    if (end == std::string::npos) return std::string();
    return product.substr(0, at) + element + product.substr(end + close.size());
  }
  // rfind takes the last </Product>, so "<Product><A/></Product>" becomes "<Product><A/>
  // <RuntimeConfigKey>k</RuntimeConfigKey>\n</Product>".
  const size_t last = product.rfind("</Product>");
  if (last == std::string::npos) return std::string();
  return product.substr(0, last) + "  " + element + "\n" + product.substr(last);
}

}  // namespace

// Options are parsed in one pass. The run then either lists a bundle, or reads, keys and checks
// every wanted resource, and nothing is written until all of them pass.
int main(int argc, char** argv) {
  std::string exe, out, list, configKeyFile;
  bool listGiven = false;
  std::vector<Wanted> wanted;

  for (int i = 1; i < argc; ++i) {
    const std::string opt = argv[i];
    // --help is the only option that takes no value. Every other option consumes the next
    // argument, so "--exe --out" sets exe to "--out".
    if (opt == "--help" || opt == "-h") {
      PrintUsage(stdout);
      return kOk;
    }
    if (i + 1 >= argc) return Usage("missing value after " + opt);
    const std::string value = argv[++i];
    if (opt == "--exe") {
      exe = value;
    } else if (opt == "--out") {
      out = value;
    } else if (opt == "--list") {
      list = value;
      listGiven = true;
    } else if (opt == "--product") {
      AddWanted(wanted, {"XML", plat::kResProductXml, value, {}, "product configuration"});
    } else if (opt == "--lang") {
      AddWanted(wanted, {"XML", plat::kResLanguageXml, value, {}, "language table"});
    } else if (opt == "--skin") {
      AddWanted(wanted, {"ZIPRES", plat::kResSkinZip, value, {}, nullptr});
    } else if (opt == "--netfx-check") {
      AddWanted(wanted, {"EXE", plat::kResFrameworkChecker, value, {}, nullptr});
    } else if (opt == "--netfx-config") {
      AddWanted(wanted, {"XML", plat::kResFrameworkXml, value, {}, "framework checker configuration"});
    } else if (opt == "--skin-dir") {
      // The folder is zipped while the options are still being parsed, so an unreadable folder
      // fails before --exe and --out are checked.
      std::string zip, error;
      if (!ZipSkinFolder(value, zip, error)) {
        std::fprintf(stderr, "qev-pack: %s\n", error.c_str());
        return kError;
      }
      AddWanted(wanted, {"ZIPRES", plat::kResSkinZip, {}, std::move(zip), nullptr});
    } else if (opt == "--icon") {
      AddWanted(wanted, {"ICON", plat::kResIcon, value, {}, nullptr});
    } else if (opt == "--version") {
      // parts serves only to validate the version; the resource stores the text exactly as given.
      int parts[4];
      if (!plat::ParseVersionResource(value, parts)) return Usage("not a version a.b.c.d: " + value);
      AddWanted(wanted, {"VERSION", plat::kResVersion, {}, value, nullptr});
    } else if (opt == "--config-key") {
      configKeyFile = value;
    } else if (opt == "--resource") {
      Wanted w;
      if (!ParseResourceArg(value, w)) return Usage("not TYPE:ID=FILE: " + value);
      AddWanted(wanted, std::move(w));
    } else {
      return Usage("unknown option " + opt);
    }
  }

  // --list must run alone, and an empty file name such as --list "" is refused.
  if (listGiven) {
    if (!exe.empty() || !out.empty() || !wanted.empty()) return Usage("--list takes no other option");
    if (list.empty()) return Usage("--list needs a file");
    return List(list);
  }
  if (exe.empty() || out.empty()) return Usage("--exe and --out are required");
  // The key is written into the product configuration, so one must be wanted; the lambda matches
  // the same type and id that --product uses.
  if (!configKeyFile.empty() &&
      std::none_of(wanted.begin(), wanted.end(), [](const Wanted& w) { return w.id == plat::kResProductXml && w.type == "XML"; })) {
    return Usage("--config-key needs --product");
  }

  // entries follow the order in which options first named each resource.
  std::vector<plat::Resource> entries;
  for (const Wanted& w : wanted) {
    plat::Resource r;
    r.type = w.type;
    r.id = w.id;
    // Resources without a file already hold their bytes in text.
    if (w.file.empty()) {
      r.bytes = w.text;
    } else if (!plat::IsRegularFile(w.file) || !plat::ReadWholeFile(w.file, r.bytes)) {
      std::fprintf(stderr, "qev-pack: cannot read %s\n", w.file.c_str());
      return kError;
    }
    // The key is added before the document check, so the check sees the configuration exactly as
    // it will be packed.
    if (!configKeyFile.empty() && r.type == "XML" && r.id == plat::kResProductXml) {
      std::string keyText;
      // A key file that cannot be read and text that does not parse both give an empty key, and
      // both produce the same message.
      const std::string key = plat::ReadWholeFile(configKeyFile, keyText) ? ns_KDL::Ed25519KeyFromText(keyText) : "";
      if (key.empty()) {
        std::fprintf(stderr, "qev-pack: %s is not an Ed25519 public key (PEM or base64)\n", configKeyFile.c_str());
        return kError;
      }
      // The raw key is stored base64-encoded as the element's text.
      r.bytes = WithConfigKey(r.bytes, plat::Base64Encode(key));
      // WithConfigKey returns an empty string when it finds no place for the element.
      if (r.bytes.empty()) {
        std::fprintf(stderr, "qev-pack: %s: the product configuration has no Product element\n", w.file.c_str());
        return kBadDocument;
      }
    }
    // The check runs on the bytes that will be packed, including any key written in above.
    if (w.document) {
      const std::string fault = DocumentFault(r.bytes);
      if (!fault.empty()) {
        std::fprintf(stderr, "qev-pack: %s: the %s %s\n", w.file.c_str(), w.document, fault.c_str());
        return kBadDocument;
      }
    }
    entries.push_back(std::move(r));
  }
  std::string error;
  // Writes only after every resource has been read and checked; on failure, error holds the
  // reason.
  if (!plat::ResourceBundle::Write(exe, entries, out, error)) {
    std::fprintf(stderr, "qev-pack: %s\n", error.c_str());
    return kError;
  }
  return kOk;
}
