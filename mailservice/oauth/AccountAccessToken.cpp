/*
 * Supplies the access token that serves as an account's password, along with the parser for its
 * stored expiry. The stored pair seeds an authenticator, the tenant and the account type's
 * parameters complete it, and its refresh call then decides whether that token still serves or a
 * request goes out. Everything must be set before that call; a failed request leaves as an
 * exception.
 */
#include "mailservice/oauth/AccountAccessToken.h"

#include <cmath>
#include <cstdlib>
#include <utility>

#include "framework/crypto/PasswordTools.h"
#include "framework/db/TransactionHelper.h"
#include "mailservice/core/FieldHelper.h"
#include "mailservice/oauth/OAuth20Authenticator.h"
#include "mailservice/workers/WorkerStatements.h"

namespace vexa {

double ParseStoredDateTime(const std::string& aText) {
    std::string text = aText;
    // "46000,5" becomes "46000.5"; "46.000,5" becomes "46.000.5", which strtod reads only in part,
    // so it ends as 0.
    for (char& c : text)
        if (c == ',') c = '.';
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return 0;
    text = text.substr(first, text.find_last_not_of(" \t") - first + 1);
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    // Positive infinity and NaN are turned away because Expired would answer false for them at any
    // time and the token would never be renewed.
    if (end != text.c_str() + text.size() || !std::isfinite(value)) return 0;
    return value;
}

std::string QueryAccountAccessToken(TCustomVexaTransaction& aTransaction, std::int64_t aDomainKey,
                                    const std::string& aDomainProperties, const std::string& aParameterSet,
                                    const std::string& aDirection, long aTimeoutSec,
                                    std::function<bool()> aStopRequested) {
    const auto encoder = TPasswordTools::StoredSecretEncoder();
    Tvx_MS365_OAuth2_ClientCredentialsFlow_Authenticator authenticator;
    authenticator.SetTimeoutSec(aTimeoutSec);
    authenticator.SetStopRequested(std::move(aStopRequested));

    Tvx_AccessToken stored;
    aTransaction.UseTransaction(
        [&](TCustomVexaTransaction& sub) {
            // Token and expiry come from this one read, so they belong together; aDomainProperties
            // serves for the tenant only.
            const std::string properties = sub.SelectValue(workersql::kDomainProperties, {aDomainKey}).AsString();
            stored.Value = TPasswordTools::DecodeString(
                TFieldHelper::GetValue(properties, aDirection + "_access_token"), encoder);
            stored.Expiry = ParseStoredDateTime(TPasswordTools::DecodeString(
                TFieldHelper::GetValue(properties, aDirection + "_access_token_expiry"), encoder));
        },
        [](TCustomVexaTransaction& sub, bool&) { sub.Params() = {"concurrency", "nowait"}; });
    authenticator.SetAccessToken(stored);

    authenticator.SetTenant(TFieldHelper::GetValue(aDomainProperties, "tenant"));
    authenticator.SetAccessTokenEndpoint(TFieldHelper::GetValue(aParameterSet, "access_token_endpoint"));
    authenticator.SetScope(TFieldHelper::GetValue(aParameterSet, "scope"));
    authenticator.SetClientID(TPasswordTools::DecodeString(TFieldHelper::GetValue(aParameterSet, "client_id"), encoder));
    authenticator.SetClientSecret(
        TPasswordTools::DecodeString(TFieldHelper::GetValue(aParameterSet, "client_secret"), encoder));
    authenticator.RefreshAccessTokenIfRequired();
    return authenticator.AccessToken().Value;
}

}  // namespace vexa
