/*
 * Obtains OAuth 2.0 access tokens with the client credentials grant. A refresh compares the held
 * token's expiry with the UTC clock and, once it has passed, posts the client's data to the token
 * endpoint with libcurl, reads the JSON reply, stores the new token and then tells the listeners.
 * The MS365 class fills the tenant and client into endpoint and scope and insists on a tenant.
 * Failures are raised as EOAuth2Exception and leave the held token as it was.
 */
#include "mailservice/oauth/OAuth20Authenticator.h"

#include <curl/curl.h>

#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>

#include "mailservice/oauth/OAuth20Exception.h"

namespace vexa {

namespace {

// The search resumes behind the inserted text, so a replacement that itself contains aFrom is not
// expanded again. An empty aFrom would match at every position and never finish, hence the early
// return.
std::string replaceAll(std::string aText, const std::string& aFrom, const std::string& aTo) {
    if (aFrom.empty()) return aText;
    for (std::size_t at = aText.find(aFrom); at != std::string::npos; at = aText.find(aFrom, at + aTo.size()))
        aText.replace(at, aFrom.size(), aTo);
    return aText;
}

struct CurlDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};

std::string formEncode(CURL* aCurl, const std::string& aValue) {
    // libcurl allocates the escaped text, so it must be released with curl_free, also when
    // building the string throws.
    std::unique_ptr<char, decltype(&curl_free)> escaped(
        curl_easy_escape(aCurl, aValue.data(), static_cast<int>(aValue.size())), &curl_free);
    if (!escaped) throw EOAuth2Exception("The token request could not be encoded");
    return escaped.get();
}

// libcurl calls this for each piece of the body that arrives. Returning less than was offered
// makes it end the transfer with a write error, which RequestAccessToken reports like any other
// failed transfer.
std::size_t collect(char* aData, std::size_t aSize, std::size_t aCount, void* aTarget) {
    auto* body = static_cast<std::string*>(aTarget);
    // A token reply is small; a server that sends megabytes is cut off.
    if (body->size() + aSize * aCount > (1u << 20)) return 0;
    body->append(aData, aSize * aCount);
    return aSize * aCount;
}

// libcurl's progress callback: a non-zero return ends the transfer.
int stopCheck(void* aStopRequested, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    // Installed only when a stop function is set, since calling an empty std::function would
    // throw.
    return (*static_cast<const std::function<bool()>*>(aStopRequested))() ? 1 : 0;
}

// "error" and "error_description" of an OAuth 2.0 error reply, when it is one.
std::string serverError(const nlohmann::json& aReply) {
    std::string text;
    if (aReply.is_object()) {
        if (auto it = aReply.find("error"); it != aReply.end() && it->is_string()) text = it->get<std::string>();
        // With both fields present the text reads like "invalid_client: unknown client"; with one
        // it is that field alone, and with neither it stays empty.
        if (auto it = aReply.find("error_description"); it != aReply.end() && it->is_string())
            text += (text.empty() ? "" : ": ") + it->get<std::string>();
    }
    return text;
}

}  // namespace

double UtcDateTimeNow() {
    using namespace std::chrono;
    const double unixSeconds = duration_cast<duration<double>>(system_clock::now().time_since_epoch()).count();
    // 25569 is the number of days from 1899-12-30 to 1970-01-01, so 43200 seconds after the Unix
    // epoch gives 25569.5.
    return 25569.0 + unixSeconds / 86400.0;
}

void Tvx_CustomOAuth20Authenticator::RefreshAccessTokenIfRequired() {
    if (FAccessToken.Expired(UtcDateTimeNow())) RequestAccessToken();
}

void Tvx_CustomOAuth20Authenticator::NotifyAccessTokenChanged() {
    if (FAccessTokenChangedAction) FAccessTokenChangedAction(*this, FAccessToken);
    if (FOnAccessTokenChanged) FOnAccessTokenChanged(*this, FAccessToken);
}

// Both callbacks and the held token are touched only after the transfer has completed; a missing
// client ID is refused before anything is sent.
void Tvx_CustomOAuth20Authenticator::RequestAccessToken() {
    if (FClientID.empty()) throw EOAuth2Exception("An ClientID is needed before a token can be requested");
    const std::string endpoint = GetAccessTokenEndpoint();

    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    if (!curl) throw EOAuth2Exception("The token request could not be set up");
    // Each value is encoded on its own, so a secret such as "a&b" travels as "a%26b" and cannot
    // split into a second field.
    const std::string body = "client_id=" + formEncode(curl.get(), FClientID) +
                             "&client_secret=" + formEncode(curl.get(), FClientSecret) +
                             "&scope=" + formEncode(curl.get(), GetScope()) + "&grant_type=client_credentials";
    std::string reply;
    char errorBuffer[CURL_ERROR_SIZE] = {};
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/x-www-form-urlencoded");
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headerList(headers, &curl_slist_free_all);
    curl_easy_setopt(curl.get(), CURLOPT_URL, endpoint.c_str());
    // Limits the configured endpoint to web addresses; libcurl would otherwise accept its other
    // protocols, such as file.
    curl_easy_setopt(curl.get(), CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl.get(), CURLOPT_POST, 1L);
    // libcurl keeps only the pointer here, so body must stay alive and unchanged until the
    // transfer is over; the same holds for the header list and the error buffer.
    curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, &collect);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &reply);
    curl_easy_setopt(curl.get(), CURLOPT_ERRORBUFFER, errorBuffer);
    curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT, FTimeoutSec);
    curl_easy_setopt(curl.get(), CURLOPT_CONNECTTIMEOUT, FTimeoutSec);
    // Keeps libcurl from using signals for its time-outs, which would disturb a process with
    // several threads.
    curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
    if (FStopRequested) {
        // The progress callback is off by default; without this line libcurl would never ask the
        // stop function.
        curl_easy_setopt(curl.get(), CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(curl.get(), CURLOPT_XFERINFOFUNCTION, &stopCheck);
        curl_easy_setopt(curl.get(), CURLOPT_XFERINFODATA, &FStopRequested);
    }
    const CURLcode rc = curl_easy_perform(curl.get());
    if (rc == CURLE_ABORTED_BY_CALLBACK)
        throw EOAuth2Exception("The token request to " + endpoint + " was ended by a stop request");
    if (rc != CURLE_OK)
        throw EOAuth2Exception("The token request to " + endpoint + " failed: " +
                               (errorBuffer[0] ? std::string(errorBuffer) : std::string(curl_easy_strerror(rc))));
    long status = 0;
    curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);

    // With exceptions turned off, a reply that is not JSON yields a discarded value. It is no
    // object, so the checks below treat it as a reply without a token and serverError finds
    // nothing in it.
    const nlohmann::json json = nlohmann::json::parse(reply, nullptr, false);
    if (status >= 400) {
        const std::string statusText = "HTTP " + std::to_string(status);
        // The handler gets the raw reply before the exception is raised. It hears of HTTP statuses
        // from 400 up, not of transfer failures or replies that lack a token.
        if (FOnOAuth20Error) FOnOAuth20Error(*this, Tvx_OAuth20_ErrorType::etHTTPProtocolError, statusText, reply);
        const std::string error = serverError(json);
        throw EOAuth2Exception("The token endpoint " + endpoint + " answered " + statusText +
                               (error.empty() ? std::string() : " (" + error + ")"));
    }
    // Also catches replies below 400 that carry no token, such as a redirect, which libcurl does
    // not follow by default.
    const auto token = json.is_object() ? json.find("access_token") : json.end();
    if (!json.is_object() || token == json.end() || !token->is_string()) {
        const std::string error = serverError(json);
        throw EOAuth2Exception("The token endpoint " + endpoint + " answered HTTP " + std::to_string(status) +
                               " without an access token" + (error.empty() ? std::string() : " (" + error + ")"));
    }
    Tvx_AccessToken next = FAccessToken;
    next.Value = token->get<std::string>();
    if (auto expires = json.find("expires_in"); expires != json.end()) {
        // -1 stands for an unreadable lifetime and ends as Expiry 0, so the token is used now but
        // counts as expired at the next check. A readable 3600, as number or string, adds 3600 /
        // 86400, about 0.0417 days.
        long long seconds = -1;
        if (expires->is_number_integer()) {
            seconds = expires->get<long long>();
        } else if (expires->is_string()) {
            try {
                std::size_t used = 0;
                const std::string text = expires->get<std::string>();
                seconds = std::stoll(text, &used);
                // stoll stops at the first character that is no digit: "3600s" uses 4 of 5
                // characters and is rejected. Text without a number, or one too large, throws
                // instead.
                if (used != text.size()) seconds = -1;
            } catch (const std::exception&) {
                seconds = -1;
            }
        }
        next.Expiry = seconds < 0 ? 0 : UtcDateTimeNow() + static_cast<double>(seconds) / 86400.0;
    }
    // Stored before the listeners run, so they find the new token in place and it stays even if
    // one of them throws.
    FAccessToken.Assign(next);
    NotifyAccessTokenChanged();
}

std::string Tvx_MS365_OAuth2_ClientCredentialsFlow_Authenticator::GetAccessTokenEndpoint() const {
    return replaceAll(Tvx_CustomOAuth20Authenticator::GetAccessTokenEndpoint(), "{tenant}",
                      FTenant.empty() ? std::string("organizations") : FTenant);
}

// Unlike in the endpoint, an empty tenant or client ID leaves its placeholder standing in the
// scope.
std::string Tvx_MS365_OAuth2_ClientCredentialsFlow_Authenticator::GetScope() const {
    std::string scope = Tvx_CustomOAuth20Authenticator::GetScope();
    if (!ClientID().empty()) scope = replaceAll(scope, "{client_id}", ClientID());
    if (!FTenant.empty()) scope = replaceAll(scope, "{tenant}", FTenant);
    return scope;
}

void Tvx_MS365_OAuth2_ClientCredentialsFlow_Authenticator::RequestAccessToken() {
    if (FTenant.empty()) throw EOAuth2Exception("An TenantID is needed before an Access Token can be requested");
    Tvx_CustomOAuth20Authenticator::RequestAccessToken();
}

}  // namespace vexa
