// A token request to an endpoint that never answers ends on a stop request, not after its
// time-out.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>

#include "mailservice/oauth/OAuth20Authenticator.h"
#include "mailservice/oauth/OAuth20Exception.h"
#include "tests/mailservice/oauth/SilentEndpoint.h"
#include "tests/support/WaitUntil.h"

namespace vexa {
namespace {

using namespace std::chrono_literals;

TEST(OAuth20TokenRequest, AStopRequestEndsARequestTheEndpointNeverAnswers) {
    test::SilentEndpoint endpoint;
    Tvx_MS365_OAuth2_ClientCredentialsFlow_Authenticator auth;
    auth.SetTenant("contoso");
    auth.SetAccessTokenEndpoint(endpoint.url("/{tenant}/oauth2/v2.0/token"));
    auth.SetClientID("cid-1");
    auth.SetClientSecret("secret");
    auth.SetTimeoutSec(30);
    std::atomic<bool> stop{false};
    auth.SetStopRequested([&stop] { return stop.load(); });
    auto request = std::async(std::launch::async, [&auth] { auth.RequestAccessToken(); });
    ASSERT_TRUE(test::waitUntil([&] { return endpoint.connections() > 0; }));
    // The request waits for the endpoint, which says nothing.
    EXPECT_EQ(request.wait_for(300ms), std::future_status::timeout);

    const auto stopAt = std::chrono::steady_clock::now();
    stop = true;
    // About a second at most; the bound leaves room for a loaded machine.
    ASSERT_EQ(request.wait_for(5s), std::future_status::ready);
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - stopAt).count();
    std::printf("the token request ended %.2f s after the stop request\n", took);
    try {
        request.get();
        ADD_FAILURE() << "the request ended without an error";
    } catch (const EOAuth2Exception& e) {
        EXPECT_NE(std::string(e.what()).find("was ended by a stop request"), std::string::npos) << e.what();
    }
    EXPECT_EQ(auth.AccessToken().Value, "");
}

}  // namespace
}  // namespace vexa
