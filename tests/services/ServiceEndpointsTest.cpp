// The endpoint settings: built-in values, the sandbox's file over them, and files refused
// whole.
#include "services/ServiceEndpoints.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "shell/simpleLog.h"
#include "support/Sandbox.h"

namespace {

TEST(ServiceEndpointsTest, LinesReplaceNamedEndpointsOrNothing) {
  ServiceEndpoints base;
  base.api = "https://a";
  base.apiFallback = "https://b";
  struct Case {
    const char* text;
    bool ok;
    const char* api;
    const char* fallback;
  };
  const Case cases[] = {
      {"api = http://127.0.0.1:4000/\n# note\n\napi_fallback=https://127.0.0.2:4001\n", true, "http://127.0.0.1:4000",
       "https://127.0.0.2:4001"},
      {"api_fallback = https://c\r\n", true, "https://a", "https://c"},
      {"", true, "https://a", "https://b"},
      {"api = https://c\napi_backup = https://d\n", false, "https://a", "https://b"},
      {"api = ftp://c\n", false, "https://a", "https://b"},
      {"api = https://c d\n", false, "https://a", "https://b"},
      {"api https://c\n", false, "https://a", "https://b"},
      {"api = https://\n", false, "https://a", "https://b"},
  };
  for (const Case& c : cases) {
    ServiceEndpoints e = base;
    EXPECT_EQ(ApplyEndpointLines(c.text, e), c.ok) << c.text;
    EXPECT_EQ(e.api, c.api) << c.text;
    EXPECT_EQ(e.apiFallback, c.fallback) << c.text;
  }
}

TEST(ServiceEndpointsTest, TheSandboxFileAppliesAndABadOneIsIgnored) {
  qevtest::Sandbox box;
  simpleLog::ResetForTesting();
  simpleLog::Create("endpoints.log");
  // Each call reflects the endpoints file as it stands at that call. The sandbox file comes first,
  // then the built-in values once it is removed.
  EXPECT_EQ(GetServiceEndpoints().api, "http://127.0.0.1:9");  // the sandbox's own file
  std::filesystem::remove(box.Path("/etc/qev/endpoints"));
  const ServiceEndpoints builtIn = GetServiceEndpoints();
  EXPECT_EQ(builtIn.api.rfind("https://", 0), 0u);
  EXPECT_EQ(builtIn.analytics.substr(builtIn.analytics.size() - 5), ":8106");

  box.WriteFile("/etc/qev/endpoints", "analytics = http://127.0.0.9:8106\n");
  EXPECT_EQ(GetServiceEndpoints().analytics, "http://127.0.0.9:8106");
  EXPECT_EQ(GetServiceEndpoints().api, builtIn.api);

  // The unknown key refuses the whole file, so even its valid analytics line is dropped and a
  // warning is logged.
  box.WriteFile("/etc/qev/endpoints", "analytics = http://127.0.0.9:8106\ncolour = blue\n");
  EXPECT_EQ(GetServiceEndpoints().analytics, builtIn.analytics);
  EXPECT_NE(box.ReadFile("/tmp/Corvane/QEV/endpoints.log").find("[WARN] service endpoints, file ignored, path=["),
            std::string::npos);

  ServiceEndpoints forced;
  forced.api = "http://127.0.0.1:1";
  // The forced value holds until ResetServiceEndpoints, after which the file-less built-in values
  // return.
  SetServiceEndpointsForTesting(forced);
  EXPECT_EQ(GetServiceEndpoints().api, "http://127.0.0.1:1");
  ResetServiceEndpoints();
  EXPECT_EQ(GetServiceEndpoints().analytics, builtIn.analytics);
  simpleLog::ResetForTesting();
}

}  // namespace
