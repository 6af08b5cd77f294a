#include "engine/HttpRequest.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "engine/CurlGlobal.h"
#include "engine/CurlHandles.h"
#include "engine/CurlTls.h"
#include "platform/TextConv.h"
#include "platform/UniqueFd.h"
#include "shell/simpleLog.h"

namespace ns_KDL {
namespace {

constexpr long kConnectTimeoutSeconds = 5;
constexpr long kFormTimeoutSeconds = 10;
// A redirect loop must end even when the caller set no overall limit.
constexpr long kMaxRedirects = 30;

size_t AppendChunk(char* data, size_t size, size_t count, void* userdata) {
  static_cast<std::string*>(userdata)->append(data, size * count);
  return size * count;
}

// A line with a CR or LF in it would let its value start a header of its own.
CurlHeaderList BuildHeaders(const std::vector<std::string>& lines) {
  std::vector<std::string> safe;
  for (const auto& line : lines) {
    if (line.find_first_of("\r\n") != std::string::npos) {
      Log(2, "[WARN] curl request, header line with a line break dropped.");
      continue;
    }
    safe.push_back(line);
  }
  return MakeCurlList(safe);
}

// Options both requests share. The peer is verified and only http and https are spoken, also
// after a redirect: the addresses come from server answers.
void SetCommon(CURL* curl, const std::string& url, curl_slist* headers, std::string* response, long timeoutSeconds) {
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  SetSecureTransfer(curl, url);
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &AppendChunk);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, response);
  curl_easy_setopt(curl, CURLOPT_IPRESOLVE, static_cast<long>(CURL_IPRESOLVE_V4));
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, timeoutSeconds > 0 ? timeoutSeconds : 0L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
}

int AbortWhenCancelled(void* check, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return (*static_cast<const std::function<bool()>*>(check))() ? 1 : 0;
}

// Runs the transfer and reads the status; the CURLcode of whichever failed, else 0. A peer
// that could not be verified gets a line of its own with the address and the reason.
int Perform(CURL* curl, const std::string& url, const char* who, const char* performFailed, const char* getinfoFailed) {
  char reason[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, reason);
  CURLcode rc = curl_easy_perform(curl);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
  if (rc != CURLE_OK) {
    if (IsCertificateFailure(rc)) LogCertificateFailure(who, url, rc, reason);
    Log(1, performFailed, static_cast<int>(rc));
    return static_cast<int>(rc);
  }
  long status = 0;
  rc = curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  if (rc != CURLE_OK) Log(1, getinfoFailed, static_cast<int>(rc));
  return static_cast<int>(rc);
}

// A file being uploaded: its checked descriptor and how far curl has read.
struct UploadSource {
  plat::UniqueFd fd;
  off_t size = 0;
  off_t at = 0;
};

// Why filePath may not be uploaded ("" when it may, with source open).
std::string OpenUploadSource(const std::string& filePath, UploadSource& source) {
  source.fd.Reset(::open(filePath.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!source.fd.Valid()) return errno == ELOOP ? "a link" : std::strerror(errno);
  struct stat st;
  if (::fstat(source.fd.Get(), &st) != 0) return std::strerror(errno);
  if (!S_ISREG(st.st_mode)) return "not a plain file";
  if (st.st_uid != ::geteuid()) return "owned by user " + std::to_string(st.st_uid);
  if (st.st_nlink != 1) return std::to_string(st.st_nlink) + " links";
  source.size = st.st_size;
  return std::string();
}

size_t ReadUpload(char* buffer, size_t size, size_t count, void* arg) {
  auto* source = static_cast<UploadSource*>(arg);
  ssize_t n;
  do {
    n = ::pread(source->fd.Get(), buffer, size * count, source->at);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return CURL_READFUNC_ABORT;
  source->at += n;
  return static_cast<size_t>(n);
}

int SeekUpload(void* arg, curl_off_t offset, int origin) {
  if (origin != SEEK_SET || offset < 0) return CURL_SEEKFUNC_CANTSEEK;
  static_cast<UploadSource*>(arg)->at = static_cast<off_t>(offset);
  return CURL_SEEKFUNC_OK;
}

}  // namespace

std::string RemoveCrLf(std::string_view text) {
  // Dropping a pair may join a CR before it with an LF after it, as in "\r\r\n\n"; keeping
  // the output as a stack catches that without scanning again.
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    if (c == '\n' && !out.empty() && out.back() == '\r') {
      out.pop_back();
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::string HttpRequest(int method, const std::wstring& url, const std::vector<std::string>& headers, bool http10,
                        bool captureHeaders, const std::string& body, int& resultCode, long timeoutSeconds,
                        const std::function<bool()>& cancelled, bool rawBody) {
  CurlEasy curl(EnsureCurlGlobal() ? curl_easy_init() : nullptr);
  if (!curl) {
    Log(1, "[ERROR] curl request, curl init failed!");
    return std::string();
  }
  const CurlHeaderList headerList = BuildHeaders(headers);
  const std::string utf8Url = plat::WideToUtf8(url);
  if (http10) curl_easy_setopt(curl.get(), CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_0));
  std::string headerText;
  if (captureHeaders) {
    curl_easy_setopt(curl.get(), CURLOPT_HEADERFUNCTION, &AppendChunk);
    curl_easy_setopt(curl.get(), CURLOPT_HEADERDATA, &headerText);
  }
  if (method == HTTP_HEAD) {
    curl_easy_setopt(curl.get(), CURLOPT_NOBODY, 1L);
  } else if (method == HTTP_POST) {
    curl_easy_setopt(curl.get(), CURLOPT_POST, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, body.data());
  }
  std::string response;
  SetCommon(curl.get(), utf8Url, headerList.get(), &response, timeoutSeconds);
  if (cancelled) {
    curl_easy_setopt(curl.get(), CURLOPT_XFERINFOFUNCTION, &AbortWhenCancelled);
    curl_easy_setopt(curl.get(), CURLOPT_XFERINFODATA, &cancelled);
    curl_easy_setopt(curl.get(), CURLOPT_NOPROGRESS, 0L);
  }

  resultCode = Perform(curl.get(), utf8Url, "curl request", "[ERROR] curl request, curl easy perform failed, code=[%d].",
                       "[ERROR] curl request, curl easy getinfo failed, code=[%d].");
  if (rawBody) return headerText + response;
  return headerText + RemoveCrLf(response);
}

std::string HttpFormDataRequest(const std::string& url, const std::vector<std::string>& headers,
                                const std::string& filePath, int& resultCode) {
  // The form is freed only after the handle that sends it.
  CurlMime form;
  CurlEasy curl(EnsureCurlGlobal() ? curl_easy_init() : nullptr);
  if (curl) form.reset(curl_mime_init(curl.get()));
  curl_mimepart* part = form ? curl_mime_addpart(form.get()) : nullptr;
  if (!part || curl_mime_name(part, "file") != CURLE_OK) {
    Log(1, "[ERROR] curl form data request, curl init failed!");
    return std::string();
  }
  // Nothing is sent for a file that cannot be read: the server would get a cut request. Only
  // a plain file of ours with one link goes out, read from the descriptor that was checked:
  // a name in a shared folder may be another user's link to a file only root can read.
  UploadSource source;
  const std::string refused = OpenUploadSource(filePath, source);
  if (!refused.empty()) {
    Log(1, "[ERROR] curl form data request, cannot read file=[%s], code=[%d]. reason=[%s]", filePath.c_str(),
        static_cast<int>(CURLE_READ_ERROR), refused.c_str());
    resultCode = static_cast<int>(CURLE_READ_ERROR);
    return std::string();
  }
  const size_t slash = filePath.rfind('/');
  const std::string baseName = slash == std::string::npos ? filePath : filePath.substr(slash + 1);
  if (curl_mime_data_cb(part, static_cast<curl_off_t>(source.size), &ReadUpload, &SeekUpload, nullptr, &source) !=
          CURLE_OK ||
      curl_mime_filename(part, baseName.c_str()) != CURLE_OK) {
    Log(1, "[ERROR] curl form data request, curl init failed!");
    return std::string();
  }
  const CurlHeaderList headerList = BuildHeaders(headers);
  curl_easy_setopt(curl.get(), CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_0));
  curl_easy_setopt(curl.get(), CURLOPT_MIMEPOST, form.get());
  std::string response;
  SetCommon(curl.get(), url, headerList.get(), &response, kFormTimeoutSeconds);

  resultCode = Perform(curl.get(), url, "curl form data request",
                       "[ERROR] curl form data request, curl easy perform failed, code=[%d].",
                       "[ERROR] curl form data request, curl easy getinfo failed, code=[%d].");
  return RemoveCrLf(response);
}

}  // namespace ns_KDL
