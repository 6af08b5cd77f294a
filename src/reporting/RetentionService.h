#pragma once
// The retention offer: asked once of the maker's API for this installer version, applied
// with the user's e-mail address when the user accepts. Both requests go to the API host
// alone, each after its own token exchange, and are never retried. The install manager owns
// the one instance; the window's thread calls it, one request at a time.
#include <cstdint>
#include <string>

#include "services/ApiHeaders.h"

class RetentionService {
 public:
  // Stores the identity, asks for the offer and keeps what the answer describes. True when
  // an offer description came back (code 0 with data).
  bool QueryRetention(int32_t productId, const std::string& productVersion, const std::string& clientSign,
                      const std::string& installerVersion);
  // Applies the last offer for email; the answer's code (0 success, -1 unreadable).
  int ApplyRetention(const std::string& email);

  int OfferType() const { return m_offerType; }  // 0: no offer
  int64_t OfferId() const { return m_offerId; }
  const std::string& OfferTitle() const { return m_offerTitle; }
  const std::string& OfferContent() const { return m_offerContent; }

 private:
  std::string Token() const;
  HeaderLines WithCommonHeaders(HeaderLines headers) const;

  ApiIdentity m_identity{std::string(), 0, std::string(), "zh-cn"};
  std::string m_installerVersion;
  int64_t m_offerId = 0;
  int m_offerType = 0;
  std::string m_offerTitle;
  std::string m_offerContent;
};

// 0 for an acceptable address, 1 when empty, 3 when longer than 50 characters, 2 when it is
// not name@domain.part[.part...] of letters, digits, '_' and '-'.
int ValidateEmail(const std::string& text);
