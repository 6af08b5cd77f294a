#pragma once
// The two synchronous web requests every service call goes through: a general GET, HEAD or
// POST, and a multipart upload of one file. Each call owns its libcurl handle, so any thread
// may call them at the same time; a call blocks for at most the 5-second connect limit plus
// its overall limit. Neither throws nor retries: the caller looks at the result code.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace ns_KDL {

// Values of HttpRequest's method.
enum HttpMethod : int {
  HTTP_GET = 0,
  HTTP_HEAD = 1,  // headers only: no body is asked for
  HTTP_POST = 2,  // body sent as it is, its length as Content-Length
};

// Requests url (redirects followed, IPv4 only). headers are complete lines ("Name: value"),
// sent in order; a line holding CR or LF is dropped. http10 asks for HTTP/1.0. The peer is
// verified as SetSecureTransfer (CurlTls.h) says: a peer that fails the check fails the
// transfer like an unreachable host, with a log line naming the address and the reason, and
// an "https://" address is only redirected to https. timeoutSeconds limits
// the whole transfer (0 or less: no limit beyond the connect limit). A method other than
// HEAD and POST is a GET.
//
// resultCode gets the CURLcode of the transfer (0 whatever the HTTP status, which is not
// reported), or of reading the status; when no handle could be made it is left unchanged and
// "" is returned. Returns the body with every CR LF pair removed (rawBody: exactly as
// received, for an answer whose signature covers its bytes); with captureHeaders the
// received header lines, line ends kept, come first. A cancelled check that turns true ends
// the transfer within a fraction of a second (resultCode CURLE_ABORTED_BY_CALLBACK).
std::string HttpRequest(int method, const std::wstring& url, const std::vector<std::string>& headers, bool http10,
                        bool captureHeaders, const std::string& body, int& resultCode, long timeoutSeconds,
                        const std::function<bool()>& cancelled = nullptr, bool rawBody = false);

// POSTs a multipart form over HTTP/1.0 with one part named "file" holding the bytes of
// filePath (its base name as the part's file name), within 10 seconds, the peer verified as
// for HttpRequest. resultCode and the returned body as for HttpRequest (no headers); for a file that
// cannot be opened nothing is sent and resultCode is CURLE_READ_ERROR.
std::string HttpFormDataRequest(const std::string& url, const std::vector<std::string>& headers,
                                const std::string& filePath, int& resultCode);

// text without CR LF pairs, removed until none is left ("\r\r\n\n" gives ""), in one pass.
std::string RemoveCrLf(std::string_view text);

}  // namespace ns_KDL
