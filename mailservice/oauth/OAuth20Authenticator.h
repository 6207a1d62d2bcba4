#pragma once
#include <functional>
#include <string>

#include "mailservice/oauth/AccessToken.h"

namespace vexa {

enum class Tvx_OAuth20_ErrorType { etHTTPProtocolError, etAuthError };

class Tvx_CustomOAuth20Authenticator;

using Tvx_OAuth20_ErrorEvent = std::function<void(Tvx_CustomOAuth20Authenticator& Sender, Tvx_OAuth20_ErrorType aType,
                                                  const std::string& aStatusText, const std::string& aContent)>;
using Tvx_AccessTokenChanged =
    std::function<void(Tvx_CustomOAuth20Authenticator& Sender, const Tvx_AccessToken& aToken)>;
using Tvx_AccessTokenChangedAction = Tvx_AccessTokenChanged;

// Holds an OAuth 2.0 access token and requests a new one with the client-credentials
// grant (a form POST to the token endpoint) when it has expired.
//
// A request that the endpoint answers with an HTTP error, or with a reply without
// "access_token", raises EOAuth2Exception naming the HTTP status and the server's
// "error" (and "error_description") text; the token then stays as it was. The client
// secret never appears in a message.
class Tvx_CustomOAuth20Authenticator {
  public:
    virtual ~Tvx_CustomOAuth20Authenticator() = default;

    virtual std::string GetAccessTokenEndpoint() const { return FAccessTokenEndpoint; }
    virtual void SetAccessTokenEndpoint(const std::string& aValue) { FAccessTokenEndpoint = aValue; }
    virtual std::string GetScope() const { return FScope; }
    virtual void SetScope(const std::string& aValue) { FScope = aValue; }
    virtual std::string GetLocalState() const { return FLocalState; }
    virtual void SetLocalState(const std::string& aValue) { FLocalState = aValue; }
    const std::string& ClientID() const { return FClientID; }
    void SetClientID(const std::string& aValue) { FClientID = aValue; }
    const std::string& ClientSecret() const { return FClientSecret; }
    void SetClientSecret(const std::string& aValue) { FClientSecret = aValue; }
    const Tvx_AccessToken& AccessToken() const { return FAccessToken; }
    void SetAccessToken(const Tvx_AccessToken& aValue) { FAccessToken.Assign(aValue); }
    // Seconds the token request may take (connect and transfer).
    void SetTimeoutSec(long aValue) { FTimeoutSec = aValue; }
    // Asked while a token request runs, at least about once a second, also while the
    // endpoint says nothing: true ends the request with EOAuth2Exception, so that a stop
    // of the service does not wait for an endpoint that hangs.
    void SetStopRequested(std::function<bool()> aValue) { FStopRequested = std::move(aValue); }

    void SetOnOAuthError(Tvx_OAuth20_ErrorEvent aValue) { FOnOAuth20Error = std::move(aValue); }
    void SetOnAccessTokenChanged(Tvx_AccessTokenChanged aValue) { FOnAccessTokenChanged = std::move(aValue); }
    void SetAccessTokenChangedAction(Tvx_AccessTokenChangedAction aValue) {
        FAccessTokenChangedAction = std::move(aValue);
    }

    virtual void RequestAccessToken();
    // Requests a token when the current one has expired (compared in UTC).
    virtual void RefreshAccessTokenIfRequired();

  protected:
    void NotifyAccessTokenChanged();

  private:
    Tvx_AccessToken FAccessToken;
    std::string FClientID;
    std::string FClientSecret;
    std::string FLocalState;
    Tvx_OAuth20_ErrorEvent FOnOAuth20Error;
    Tvx_AccessTokenChanged FOnAccessTokenChanged;
    Tvx_AccessTokenChangedAction FAccessTokenChangedAction;
    std::string FAccessTokenEndpoint;
    std::string FScope;
    long FTimeoutSec = 30;
    std::function<bool()> FStopRequested;
};

// The Microsoft identity platform's client-credentials flow: "{tenant}" in the endpoint
// is the tenant (or "organizations" without one); "{client_id}" and "{tenant}" in the
// scope are replaced when set.
class Tvx_MS365_OAuth2_ClientCredentialsFlow_Authenticator : public Tvx_CustomOAuth20Authenticator {
  public:
    const std::string& Tenant() const { return FTenant; }
    void SetTenant(const std::string& aValue) { FTenant = aValue; }

    std::string GetAccessTokenEndpoint() const override;
    std::string GetScope() const override;
    // Raises EOAuth2Exception "An TenantID is needed before an Access Token can be
    // requested" without a tenant.
    void RequestAccessToken() override;

  private:
    std::string FTenant;
};

}  // namespace vexa
