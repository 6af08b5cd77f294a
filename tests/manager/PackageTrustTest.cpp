// Which packages root may fetch and run, and which runtime configuration answers count.
#include "manager/PackageTrust.h"

#include <gtest/gtest.h>

namespace {

// 32 lowercase hexadecimal digits, the form HasMd5Digest accepts; the cases below add commas
// around it or alter it.
const wchar_t* const kMd5 = L"596f5ca302d34554f319d96767dca6d3";

TEST(PackageTrustTest, OnlyAnAuthenticDigestOrVerifiedHttpsFromAnAuthenticAddress) {
  const std::wstring md5 = kMd5;
  // Read from the case names, each origin is the address, its MD5 list, whether the address came
  // from an authentic answer, and whether the digest did.
  const struct {
    const char* name;
    PackageOrigin origin;
    PackageTrust expected;
  } cases[] = {
      {"http, digest from an authenticated answer", {L"http://cdn/p.exe", md5 + L",", true, true}, PackageTrust::Digest},
      {"http, digest only in an unauthenticated answer", {L"http://cdn/p.exe", md5 + L",", false, false},
       PackageTrust::NoTrustedDigest},
      {"http, embedded address, no digest", {L"http://cdn/p.exe", L",", true, false}, PackageTrust::NoTrustedDigest},
      {"http, authenticated answer with an empty md5", {L"http://cdn/p.exe", L",", true, true},
       PackageTrust::NoTrustedDigest},
      {"http, a digest that is no MD5", {L"http://cdn/p.exe", L"abc,", true, true}, PackageTrust::NoTrustedDigest},
      {"https, embedded address, no digest", {L"https://cdn/p.exe", L"", true, false}, PackageTrust::Https},
      {"https from an unauthenticated answer", {L"https://evil/p.exe", md5, false, false},
       PackageTrust::NoTrustedDigest},
      {"https, authentic address, untrusted digest", {L"https://cdn/p.exe", md5, true, false}, PackageTrust::Https},
      {"https with an authentic digest", {L"https://cdn/p.exe", md5, true, true}, PackageTrust::Digest},
      {"file", {L"file:///etc/shadow", md5, true, true}, PackageTrust::NotHttp},
      {"ftp", {L"ftp://cdn/p.exe", md5, true, true}, PackageTrust::NotHttp},
      {"no address", {L"", md5, true, true}, PackageTrust::NotHttp},
      {"scheme in capitals", {L"HTTPS://cdn/p.exe", md5, true, true}, PackageTrust::NotHttp},
  };
  // Traced through the table, a well-formed digest gives Digest only when its answer was
  // authentic, and https gives Https only when the address is authentic. Any scheme other than
  // lowercase http or https gives NotHttp even with an authentic digest, as the file, ftp, empty
  // and capitalised rows show.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(JudgePackageTrust(c.origin), c.expected);
  }
}

// The list is split on commas and empty items are skipped; a match needs one item of exactly 32
// hexadecimal digits, in either case, with nothing around it.
TEST(PackageTrustTest, HasMd5DigestLooksForOneWholeItem) {
  const struct {
    std::wstring list;
    bool expected;
  } cases[] = {
      {L"", false},
      {L",", false},
      {kMd5, true},
      {std::wstring(L",") + kMd5, true},
      {std::wstring(L"old,") + kMd5 + L",", true},
      {L"596F5CA302D34554F319D96767DCA6D3", true},
      {L"596f5ca302d34554f319d96767dca6d", false},       // 31 digits
      {L"596f5ca302d34554f319d96767dca6d3a", false},     // 33
      {L"596f5ca302d34554f319d96767dca6dz", false},      // not hex
      {L" 596f5ca302d34554f319d96767dca6d3", false},
  };
  for (const auto& c : cases) {
    // The narrowing copy only serves the trace and suffices because every list here is ASCII.
    SCOPED_TRACE(std::string(c.list.begin(), c.list.end()));
    EXPECT_EQ(HasMd5Digest(c.list), c.expected);
  }
}

TEST(PackageTrustTest, AnAnswerCountsWhenSignedOrOverHttps) {
  const struct {
    const char* name;
    const wchar_t* url;
    bool key;
    bool verified;
    bool usable;
    bool authentic;
  } cases[] = {
      {"https, no key", L"https://p/rest", false, false, true, true},
      {"http, no key", L"http://p/rest", false, false, true, false},
      {"http, key, signature verified", L"http://p/x.xml", true, true, true, true},
      {"https, key, signature verified", L"https://p/x.xml", true, true, true, true},
      {"http, key, signature missing or wrong", L"http://p/x.xml", true, false, false, false},
      {"https, key, signature missing or wrong", L"https://p/x.xml", true, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Without a signing key the scheme decides: https is usable and authentic, http is usable but
    // not authentic. With a key, the signature check alone decides both, whatever the scheme.
    const AnswerTrust t = JudgeServerAnswer(c.url, c.key, c.verified);
    EXPECT_EQ(t.usable, c.usable);
    EXPECT_EQ(t.authentic, c.authentic);
  }
}

}  // namespace
