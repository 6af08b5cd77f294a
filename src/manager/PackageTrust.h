#pragma once
// Whether root may run a package: only what the maker published, proven either by a digest
// that came over an authenticated channel or by every byte coming over verified https from an
// address the maker named. Pure functions; the manager applies them before a download starts.
#include <string>

// Where a task's address and digests came from.
struct PackageOrigin {
  std::wstring url;
  std::wstring md5List;       // comma-separated, as the task keeps it
  bool urlAuthentic = false;  // from the embedded configuration or an authenticated answer
  bool digestAuthentic = false;  // the digests came in an authenticated answer
};

enum class PackageTrust {
  Digest,           // checked against an authenticated digest
  Https,            // every byte over verified https from an authentic address
  NoTrustedDigest,  // neither: never run
  NotHttp,          // an address of another scheme: never fetched
};

PackageTrust JudgePackageTrust(const PackageOrigin& origin);

// Whether a list holds a digest at all: an item of 32 hexadecimal digits.
bool HasMd5Digest(const std::wstring& md5List);

// Whether a runtime configuration answer may be used, and whether what it says is
// authentic. With the maker's key configured only a verified signature makes it usable (and
// authentic, whatever the channel); without one, it is usable and authentic only over https
// (whose peer the request helper verified).
struct AnswerTrust {
  bool usable = false;
  bool authentic = false;
};
AnswerTrust JudgeServerAnswer(const std::wstring& url, bool keyConfigured, bool signatureVerified);
