#pragma once
// Where the maker's web services live. These are deployment values: one place holds them,
// the build's defaults below are placeholders to be replaced for a release. The platform
// host is not here: it comes with each product configuration ("ServerHost").
//
// In a sandbox (QEV_SYSROOT set) the file <sysroot>/etc/qev/endpoints may replace any of
// them, one "name = URL" line each (names as in ServiceEndpoints, e.g. "api_fallback"), so
// whole-program tests can point the installer at loopback simulators. Outside a sandbox
// no file is read: a writable file must never redirect a program that runs as root.
#include <string>

struct ServiceEndpoints {
  std::string api;                // the API host, no trailing '/': paths begin with '/'
  std::string apiFallback;        // the same service under its second name
  std::string productWeb;         // the product web host
  std::string analytics;          // the analytics collector, then its fallback
  std::string analyticsFallback;
};

// The endpoints in force: a test's override, else the sandbox file over the defaults.
ServiceEndpoints GetServiceEndpoints();

// For tests: replaces the endpoints until ResetServiceEndpoints.
void SetServiceEndpointsForTesting(const ServiceEndpoints& endpoints);
void ResetServiceEndpoints();

// Applies "name = URL" lines to endpoints; false (endpoints unchanged) when a line has an
// unknown name, no '=' or a value that is not an http(s) URL.
bool ApplyEndpointLines(const std::string& text, ServiceEndpoints& endpoints);
