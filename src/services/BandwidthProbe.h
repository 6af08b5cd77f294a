#pragma once
// A short ranged download of the package itself that measures what the content network
// delivers: the first probeSizeMb MiB within maxTimeS seconds, bytes counted and dropped.
// Running out of time still counts as a measurement.
#include <cstdint>
#include <string>

// Throughput in megabytes (10^6) per second, with the elapsed seconds and the bytes
// received; 0 (outs untouched) when the parameters are invalid, the transfer failed or
// nothing arrived.
double ProbeCdnBandwidth(const std::wstring& url, int32_t probeSizeMb, int32_t maxTimeS, double& elapsedS,
                         int64_t& bytes);
