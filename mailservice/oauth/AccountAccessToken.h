#pragma once
#include <cstdint>
#include <functional>
#include <string>

namespace vexa {

class TCustomVexaTransaction;

// The password of an OAuth 2.0 account (type 2): the access token of its mail domain.
// Reads the domain's stored token and expiry ("<direction>_access_token",
// "<direction>_access_token_expiry", both encoded secrets) in a sub-transaction of its
// own (concurrency, no wait), takes the tenant from aDomainProperties and the endpoint,
// scope and client from the account type's aParameterSet, and requests a new token
// only when the stored one has expired. Nothing is written back.
// aDirection: "outbox" for sending, "inbox" for receiving. aStopRequested, when set, ends
// a token request that is under way (EOAuth2Exception) once it answers true.
std::string QueryAccountAccessToken(TCustomVexaTransaction& aTransaction, std::int64_t aDomainKey,
                                    const std::string& aDomainProperties, const std::string& aParameterSet,
                                    const std::string& aDirection, long aTimeoutSec,
                                    std::function<bool()> aStopRequested = {});

// A stored date-time number ("46000.5" or "46000,5"); 0 when empty or unreadable.
double ParseStoredDateTime(const std::string& aText);

}  // namespace vexa
