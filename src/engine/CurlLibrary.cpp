#include "engine/CurlLibrary.h"

#include <curl/curl.h>
#include <dlfcn.h>

#include <cstdarg>
#include <string>

namespace ns_KDL {
namespace {

// Every libcurl function the project calls. A new call elsewhere fails to link until it is
// listed here and given a forwarder below.
#define QEV_CURL_FUNCTIONS(X) \
  X(curl_global_init)         \
  X(curl_version_info)        \
  X(curl_easy_init)           \
  X(curl_easy_cleanup)        \
  X(curl_easy_setopt)         \
  X(curl_easy_getinfo)        \
  X(curl_easy_perform)        \
  X(curl_easy_strerror)       \
  X(curl_easy_header)         \
  X(curl_slist_append)        \
  X(curl_slist_free_all)      \
  X(curl_mime_init)           \
  X(curl_mime_free)           \
  X(curl_mime_addpart)        \
  X(curl_mime_name)           \
  X(curl_mime_filename)       \
  X(curl_mime_data_cb)

struct CurlFunctions {
#define QEV_CURL_SLOT(name) decltype(&::name) name = nullptr;
  QEV_CURL_FUNCTIONS(QEV_CURL_SLOT)
#undef QEV_CURL_SLOT
};

struct Loaded {
  CurlFunctions functions;
  bool ok = false;
  std::string detail;
};

Loaded Load() {
  Loaded out;
  // libcurl.so.4 is the name everywhere; Debian and Ubuntu desktops may carry only the GnuTLS
  // build, whose interface is the same under another file name.
  const char* const names[] = {"libcurl.so.4", "libcurl-gnutls.so.4"};
  void* library = nullptr;
  std::string failures;
  for (const char* name : names) {
    // Kept for the life of the process: handles and callbacks live in it.
    library = dlopen(name, RTLD_NOW | RTLD_LOCAL);
    if (library) {
      out.detail = name;
      break;
    }
    const char* why = dlerror();
    failures += std::string(failures.empty() ? "" : "; ") + (why ? why : name);
  }
  if (!library) {
    out.detail = failures;
    return out;
  }
#define QEV_CURL_RESOLVE(name)                                                                                 \
  out.functions.name = reinterpret_cast<decltype(out.functions.name)>(dlsym(library, #name));                  \
  if (!out.functions.name) {                                                                                   \
    out.detail += " lacks " #name " (libcurl 7.85 or later is needed)";                                        \
    return out;                                                                                                \
  }
  QEV_CURL_FUNCTIONS(QEV_CURL_RESOLVE)
#undef QEV_CURL_RESOLVE
  // Older builds ignore the option that keeps transfers to http and https
  // (CURLOPT_PROTOCOLS_STR) instead of failing, so they are refused here.
  const curl_version_info_data* info = out.functions.curl_version_info(CURLVERSION_NOW);
  if (!info || info->version_num < 0x075500) {
    out.detail += std::string(" is libcurl ") + (info && info->version ? info->version : "?") +
                  ", 7.85 or later is needed";
    return out;
  }
  out.detail += std::string(" (libcurl ") + info->version + ")";
  out.ok = true;
  return out;
}

const Loaded& Library() {
  static const Loaded loaded = Load();
  return loaded;
}

// The resolved functions, or nullptr when libcurl could not be opened.
const CurlFunctions* Curl() {
  const Loaded& loaded = Library();
  return loaded.ok ? &loaded.functions : nullptr;
}

}  // namespace

bool LoadCurlLibrary(std::string& detail) {
  detail = Library().detail;
  return Library().ok;
}

}  // namespace ns_KDL

using ns_KDL::Curl;

// The forwarders. The option-setting functions are variadic: the third argument's type follows
// from the option's number range (curl.h's CURLOPTTYPE_*), and libcurl reads it the same way.
extern "C" {

CURLcode curl_global_init(long flags) { return Curl() ? Curl()->curl_global_init(flags) : CURLE_FAILED_INIT; }

curl_version_info_data* curl_version_info(CURLversion age) {
  return Curl() ? Curl()->curl_version_info(age) : nullptr;
}

CURL* curl_easy_init() { return Curl() ? Curl()->curl_easy_init() : nullptr; }

void curl_easy_cleanup(CURL* curl) {
  if (Curl()) Curl()->curl_easy_cleanup(curl);
}

CURLcode curl_easy_setopt(CURL* curl, CURLoption option, ...) {
  if (!Curl()) return CURLE_FAILED_INIT;
  const auto set = Curl()->curl_easy_setopt;
  using AnyFunction = void (*)();
  va_list args;
  va_start(args, option);
  CURLcode rc;
  if (option < CURLOPTTYPE_OBJECTPOINT) {
    rc = set(curl, option, va_arg(args, long));
  } else if (option < CURLOPTTYPE_FUNCTIONPOINT) {
    rc = set(curl, option, va_arg(args, void*));
  } else if (option < CURLOPTTYPE_OFF_T) {
    rc = set(curl, option, va_arg(args, AnyFunction));
  } else if (option < CURLOPTTYPE_BLOB) {
    rc = set(curl, option, va_arg(args, curl_off_t));
  } else {
    rc = set(curl, option, va_arg(args, void*));  // struct curl_blob*
  }
  va_end(args);
  return rc;
}

// Every CURLINFO_* takes a pointer to where the answer goes.
CURLcode curl_easy_getinfo(CURL* curl, CURLINFO info, ...) {
  if (!Curl()) return CURLE_FAILED_INIT;
  va_list args;
  va_start(args, info);
  void* out = va_arg(args, void*);
  va_end(args);
  return Curl()->curl_easy_getinfo(curl, info, out);
}

CURLcode curl_easy_perform(CURL* curl) { return Curl() ? Curl()->curl_easy_perform(curl) : CURLE_FAILED_INIT; }

const char* curl_easy_strerror(CURLcode code) {
  return Curl() ? Curl()->curl_easy_strerror(code) : "libcurl could not be loaded";
}

CURLHcode curl_easy_header(CURL* easy, const char* name, size_t index, unsigned int origin, int request,
                           struct curl_header** hout) {
  return Curl() ? Curl()->curl_easy_header(easy, name, index, origin, request, hout) : CURLHE_NOT_BUILT_IN;
}

struct curl_slist* curl_slist_append(struct curl_slist* list, const char* text) {
  return Curl() ? Curl()->curl_slist_append(list, text) : nullptr;
}

void curl_slist_free_all(struct curl_slist* list) {
  if (Curl()) Curl()->curl_slist_free_all(list);
}

curl_mime* curl_mime_init(CURL* easy) { return Curl() ? Curl()->curl_mime_init(easy) : nullptr; }

void curl_mime_free(curl_mime* mime) {
  if (Curl()) Curl()->curl_mime_free(mime);
}

curl_mimepart* curl_mime_addpart(curl_mime* mime) { return Curl() ? Curl()->curl_mime_addpart(mime) : nullptr; }

CURLcode curl_mime_name(curl_mimepart* part, const char* name) {
  return Curl() ? Curl()->curl_mime_name(part, name) : CURLE_FAILED_INIT;
}

CURLcode curl_mime_filename(curl_mimepart* part, const char* filename) {
  return Curl() ? Curl()->curl_mime_filename(part, filename) : CURLE_FAILED_INIT;
}

CURLcode curl_mime_data_cb(curl_mimepart* part, curl_off_t datasize, curl_read_callback readfunc,
                           curl_seek_callback seekfunc, curl_free_callback freefunc, void* arg) {
  return Curl() ? Curl()->curl_mime_data_cb(part, datasize, readfunc, seekfunc, freefunc, arg) : CURLE_FAILED_INIT;
}

}  // extern "C"
