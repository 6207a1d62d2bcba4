#pragma once
#include <string>

namespace vexa {

// An OAuth 2.0 access token and the moment it expires: days since 1899-12-30 in UTC
// (0: expired). Comparing in UTC keeps a token's life right across time-zone and
// daylight-saving changes.
struct Tvx_AccessToken {
    std::string Value;
    double Expiry = 0;

    void Assign(const Tvx_AccessToken& aSource) {
        Value = aSource.Value;
        Expiry = aSource.Expiry;
    }
    // Valid while now (UTC) is not later than Expiry; an expiry of 0 is always expired.
    bool Expired(double aNowUtc) const { return Expiry == 0 || aNowUtc > Expiry; }
};

// Now in UTC as days since 1899-12-30.
double UtcDateTimeNow();

}  // namespace vexa
