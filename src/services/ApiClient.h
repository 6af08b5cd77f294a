#pragma once
// Requests to the maker's API: the token exchange and the one-retry host fallback. A
// request that does not come back from the API host with JSON "code" 0 (no answer, an
// error page, not JSON, another code) is sent once more to the fallback host, whose answer
// is returned unchecked; the next request starts on the API host again. Nothing is cached
// and nothing waits between the two tries. Any thread may call.
#include <atomic>
#include <string>

#include "services/ApiHeaders.h"

// Whether the switch to the fallback host is written to the log ("[WARN] switch host
// domain."): the report uploads say it, the token and series posts do not.
enum class HostSwitchNote { Silent, Logged };

// POST of body to API host + path (HTTP/1.0, 10 s), then to the fallback host as above.
// With stop given and set, no further request starts ("" is returned in its place), so a
// caller that gives up waits at most for the request in flight.
std::string PostToApi(const std::string& path, const HeaderLines& headers, const std::string& body,
                      HostSwitchNote note = HostSwitchNote::Silent, const std::atomic<bool>* stop = nullptr);

// A fresh bearer token from "/v3/user/client/token", empty on failure (logged with the raw
// answer). Tokens are never kept: each operation asks for its own. stop as for PostToApi.
std::string GetAccessToken(const std::string& productIdText, const std::string& clientSign,
                           const std::string& productVersion, const std::atomic<bool>* stop = nullptr);

// The same exchange with the caller's headers on the API host alone, without a log line:
// the retention service's own token.
std::string RequestTokenOnApiHost(const HeaderLines& headers);

// Uploads one file as multipart form data to API host + path, with the full header set
// when identity is given, else the short one; repeated on the fallback host, after the
// warning line, unless the first answer has code 0.
std::string UploadFileToApi(const std::string& path, const std::string& filePath, const std::string& token,
                            const ApiIdentity* identity);

// True when text is a JSON object whose "code" is the integer 0.
bool IsApiSuccess(const std::string& text);
// "data"."access_token" of a successful answer; empty otherwise.
std::string AccessTokenOf(const std::string& text);
