#pragma once
// libcurl's process-wide set-up must run once before any easy handle is made and before
// threads race to make them; every module that creates a handle calls EnsureCurlGlobal().
namespace ns_KDL {

// Initialises libcurl (SSL and the rest) exactly once; returns false when that failed.
bool EnsureCurlGlobal();

}  // namespace ns_KDL
