// The engine's one URL reading, as tables of address -> parts.
#include "engine/Url.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using ns_KDL::Url;

TEST(Url, Split_SchemeAuthorityAndRest) {
  struct Case {
    const char* url;
    bool ok;
    const char* scheme;
    const char* authority;
    const char* rest;
  };
  const Case cases[] = {
      {"http://cdn.example/pkg/app.bin", true, "http", "cdn.example", "/pkg/app.bin"},
      {"https://cdn.example", true, "https", "cdn.example", ""},
      {"http://cdn.example:8080/x?y=1", true, "http", "cdn.example:8080", "/x?y=1"},
      {"http://cdn.example?y=1", true, "http", "cdn.example", "?y=1"},
      {"http://cdn.example#f", true, "http", "cdn.example", "#f"},
      {"http://[::1]:80/a", true, "http", "[::1]:80", "/a"},
      {"http://u:p@cdn.example/a", true, "http", "u:p@cdn.example", "/a"},
      {"http:///a", true, "http", "", "/a"},
      {"cdn.example/a", false, "", "", ""},
      {"", false, "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    std::string scheme = "x", authority = "x", rest = "x";
    EXPECT_EQ(Url::Split(c.url, scheme, authority, rest), c.ok);
    EXPECT_EQ(scheme, c.scheme);
    EXPECT_EQ(authority, c.authority);
    EXPECT_EQ(rest, c.rest);
  }
}

TEST(Url, Parse_HostPortAndWhatTheEngineTakesFromThem) {
  struct Case {
    const char* url;
    bool ok;
    const char* host;
    const char* hostPort;
    int port;
    const char* hostForUrl;
    const char* fileName;
  };
  const Case cases[] = {
      {"http://CDN.Example:8080/pkg/App.bin?x=1#y", true, "CDN.Example", "CDN.Example:8080", 8080, "CDN.Example", "App.bin"},
      {"https://cdn.example/a/b.exe", true, "cdn.example", "cdn.example", 443, "cdn.example", "b.exe"},
      {"http://u:p@cdn.example/app.bin", true, "cdn.example", "cdn.example", 80, "cdn.example", "app.bin"},
      {"http://a@b@cdn.example:81/x", true, "cdn.example", "cdn.example:81", 81, "cdn.example", "x"},
      {"http://[::1]:8000/p", true, "::1", "[::1]:8000", 8000, "[::1]", "p"},
      {"ftp://cdn.example/p", true, "cdn.example", "cdn.example", 0, "cdn.example", "p"},
      {"http://cdn.example:/p", true, "cdn.example", "cdn.example:", 80, "cdn.example", "p"},
      {"http://cdn.example", true, "cdn.example", "cdn.example", 80, "cdn.example", ""},
      {"http://cdn.example/pkg/", true, "cdn.example", "cdn.example", 80, "cdn.example", ""},
      {"http://cdn.example/pkg/..", true, "cdn.example", "cdn.example", 80, "cdn.example", ""},
      {"http://cdn.example/.?x", true, "cdn.example", "cdn.example", 80, "cdn.example", ""},
      {"http://cdn.example/a\\b", true, "cdn.example", "cdn.example", 80, "cdn.example", ""},
      {"http://cdn.example/?name=a/b.bin", true, "cdn.example", "cdn.example", 80, "cdn.example", ""},
      {"http://[::1/x", false, "", "", 0, "", ""},
      {"http://[::1]x/x", false, "", "", 0, "", ""},
      {"http://cdn:http/x", false, "", "", 0, "", ""},
      {"http://cdn:65536/x", false, "", "", 0, "", ""},
      {"http://:80/x", false, "", "", 0, "", ""},
      {"http:///x", false, "", "", 0, "", ""},
      {"cdn.example/x", false, "", "", 0, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    Url url;
    ASSERT_EQ(Url::Parse(c.url, url), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(url.host, c.host);
    EXPECT_EQ(url.hostPort, c.hostPort);
    EXPECT_EQ(url.PortNumber(), c.port);
    EXPECT_EQ(url.HostForUrl(), c.hostForUrl);
    EXPECT_EQ(url.FileName(), c.fileName);
  }
}

}  // namespace
