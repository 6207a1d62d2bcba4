#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>

#include "mailservice/command/CommandNumbers.h"
#include "mailservice/command/MailServiceClient.h"
#include "mailservice/core/Exceptions.h"
#include "mailservice/settings/CommonSettingsFactory.h"
#include "tests/support/Net.h"
#include "tests/support/Sandbox.h"
#include "tests/support/ScriptedReplyServer.h"

using namespace vexa;
using namespace std::chrono_literals;
using vexa::test::ScriptedPeer;
using vexa::test::ScriptedReplyServer;

namespace {

std::unique_ptr<TVEXA_MailService_Client> clientFor(const ScriptedReplyServer& server) {
    auto client = std::make_unique<TVEXA_MailService_Client>();
    client->SetServer("127.0.0.1");
    client->SetPort(server.port());
    return client;
}

// Message of the service exception an operation raises; "" when it raises nothing.
template <typename F>
std::string raised(F f) {
    try {
        f();
    } catch (const EVexaMailServiceServiceException& e) {
        return e.what();
    }
    return {};
}

}  // namespace

TEST(MailServiceClientReplies, FailureRepliesBecomeServiceExceptions) {
    struct Case {
        const char* name;
        std::function<void(ScriptedPeer&)> reply;
        std::string message;
    };
    const Case cases[] = {
        {"unknown command", [](ScriptedPeer& p) { p.writeInt64(4), p.writeString(""); }, "Unknown command!"},
        {"server exception",
         [](ScriptedPeer& p) { p.writeInt64(7), p.writeString(""), p.writeString("Boom \xC3\xA4"); }, "Boom \xC3\xA4"},
        {"exception with class",
         [](ScriptedPeer& p) { p.writeInt64(9), p.writeString(""), p.writeString("EFoo"), p.writeString("Bar"); },
         "Bar"},
        {"code 8 from the wire", [](ScriptedPeer& p) { p.writeInt64(8), p.writeString(""); }, "Unexpected reply code 8"},
        {"connection closed", [](ScriptedPeer&) {}, "Connection Closed Gracefully."},
    };
    for (const auto& c : cases) {
        ScriptedReplyServer server([&](ScriptedPeer& p) {
            p.acceptHandshakeAndCommand();
            c.reply(p);
        });
        auto client = clientFor(server);
        EXPECT_EQ(raised([&] { client->CheckConnection(); }), c.message) << c.name;
    }
}

TEST(MailServiceClientReplies, ClassNameOfReply9ReachesTheExceptionHandlers) {
    ScriptedReplyServer server([](ScriptedPeer& p) {
        p.acceptHandshakeAndCommand();
        p.writeInt64(9), p.writeString(""), p.writeString("EDatabaseError"), p.writeString("kaputt");
    });
    auto client = clientFor(server);
    std::string seen;
    client->ExceptionRaisedEvent = [&](TVexa_Services_CustomServiceThread&, const std::string& m,
                                       const std::string& c) { seen = c + ":" + m; };
    EXPECT_EQ(raised([&] { client->CheckConnection(); }), "kaputt");
    EXPECT_EQ(seen, "EDatabaseError:kaputt");
}

TEST(MailServiceClientReplies, AccessDeniedCallsTheHandlersAndRaisesNothing) {
    ScriptedReplyServer server([](ScriptedPeer& p) {
        p.readExact(16);
        p.readString();
        p.writeInt64(2), p.writeString(""), p.writeString("Invalid signature\r\n");
        // The client sends nothing more and closes.
        EXPECT_TRUE(p.clientClosed(5s));
    });
    auto client = clientFor(server);
    std::string message;
    std::thread::id handlerThread;
    client->OnAccessDenied = [&](TVexa_Services_CustomServiceThread&, const std::string& m) {
        message = m;
        handlerThread = std::this_thread::get_id();
    };
    EXPECT_EQ(client->GetCurrentState("db"), 0);
    EXPECT_EQ(message, "Invalid signature\r\n");
    // Synchronised on the thread that waits for the request.
    EXPECT_EQ(handlerThread, std::this_thread::get_id());
    EXPECT_TRUE(server.lastError().empty()) << server.lastError();
}

TEST(MailServiceClientReplies, Reply6RunsTheHandlersOnTheWaitingThreadAndOtherCodesAreSkipped) {
    ScriptedReplyServer server([](ScriptedPeer& p) {
        EXPECT_EQ(p.acceptHandshakeAndCommand(), cmdCheckInbox);
        EXPECT_EQ(p.readString(), "DB");
        EXPECT_EQ(p.readInt64(), 42);
        p.writeInt64(6), p.writeString("");
        p.writeInt64(5), p.writeString("");
        p.writeInt64(3), p.writeString(""), p.write(std::string(1, '\x01')), p.writeString("status");
    });
    auto client = clientFor(server);
    int calls = 0;
    bool onWaitingThread = true;
    const auto me = std::this_thread::get_id();
    TProcessMessages_Event handler = [&](void* sender) {
        if (sender != client.get()) {
            ++calls;
            onWaitingThread = onWaitingThread && std::this_thread::get_id() == me;
        }
    };
    client->OnProcessMessages = handler;
    std::string status = "in";
    EXPECT_TRUE(client->CheckInbox("DB", 42, status));
    EXPECT_EQ(status, "status");
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(onWaitingThread);
}

TEST(MailServiceClientReplies, SilentServerEndsAfterTheReadTimeOutAndTheWaitDoesNotSpin) {
    ScriptedReplyServer server([](ScriptedPeer& p) {
        p.acceptHandshakeAndCommand();
        p.clientClosed(30s);
    });
    auto client = clientFor(server);
    client->SetReadTimeOut(300ms);
    int rounds = 0;
    client->OnProcessMessages = [&](void*) { ++rounds; };
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(raised([&] { client->CheckConnection(); }), "Read timed out.");
    const auto elapsed = std::chrono::steady_clock::now() - start;
    // Ended by its own read time-out, long before the server would let go (30 s).
    EXPECT_LT(elapsed, 10s);
    // Slices of about 15 ms: a few dozen rounds, not millions.
    EXPECT_LT(rounds, 100);
}

// A peer that keeps the request alive, each reply 6 well within the read time-out, is
// cut off by the bound of the whole exchange; without that bound it is served on.
TEST(MailServiceClientReplies, TricklingServerEndsAfterTheExchangeTimeOut) {
    std::atomic<bool> stop{false};
    ScriptedReplyServer server([&](ScriptedPeer& p) {
        p.acceptHandshakeAndCommand();
        try {
            while (!stop.load()) {
                p.writeInt64(6), p.writeString("");
                std::this_thread::sleep_for(50ms);
            }
        } catch (const std::exception&) {
            // the client closed the connection
        }
    });
    auto client = clientFor(server);
    client->SetReadTimeOut(400ms);
    client->SetExchangeTimeOut(1500ms);
    int replies6 = 0;
    client->OnProcessMessages = [&](void* sender) {
        if (sender != client.get()) ++replies6;
    };
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(raised([&] { client->CheckConnection(); }), "Read timed out.");
    const auto elapsed = std::chrono::steady_clock::now() - start;
    stop = true;
    EXPECT_GE(elapsed, 1400ms);
    EXPECT_LT(elapsed, 8s);
    // The peer was heard all along: the read time-out alone never ended the request.
    EXPECT_GT(replies6, 5);
}

TEST(MailServiceClientReplies, FreeingTheClientDuringAWaitClosesItsConnection) {
    // Freed while it waits for the reply. A request freed before it turns to its replies
    // ends quietly, with nothing to raise; it sends its parameters only as it turns to read
    // the reply, so the server marks the wait once it has them. A loaded machine may still
    // hold the request's thread a while between the two: the client is freed a second later.
    std::atomic<bool> waiting{false};
    ScriptedReplyServer server([&waiting](ScriptedPeer& p) {
        EXPECT_EQ(p.acceptHandshakeAndCommand(), cmdCheckInbox);
        EXPECT_EQ(p.readString(), "DB");
        EXPECT_EQ(p.readInt64(), 42);
        waiting = true;
        EXPECT_TRUE(p.clientClosed(30s));
    });
    auto client = clientFor(server);
    std::optional<std::chrono::steady_clock::time_point> waitingSince;
    TVEXA_MailService_Client* raw = client.get();
    client->OnProcessMessages = [&](void*) {
        if (!waiting || !client) return;
        const auto now = std::chrono::steady_clock::now();
        if (!waitingSince) waitingSince = now;
        else if (now - *waitingSince >= 1s) client.reset();
    };
    const auto start = std::chrono::steady_clock::now();
    std::string status;
    EXPECT_FALSE(raised([&] { raw->CheckInbox("DB", 42, status); }).empty());
    // At once, long before the server would let go (30 s), however loaded the machine.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

TEST(MailServiceClient, ClosedPortRaisesTheConnectFailure) {
    TVEXA_MailService_Client client;
    client.SetServer("127.0.0.1");
    client.SetPort(vexa::test::freePort());
    EXPECT_EQ(client.GetConnectionTimeOut(), 5000);
    const std::string message = raised([&] { client.CheckConnection(); });
    EXPECT_NE(message.find("refused"), std::string::npos) << message;
    std::string status = "before";
    EXPECT_FALSE(raised([&] { client.CheckInbox("x", 1, status); }).empty());
    EXPECT_EQ(status, "");
    std::string xml = "keep";
    EXPECT_FALSE(raised([&] { client.GetConnectionSettings("x", xml); }).empty());
    EXPECT_EQ(xml, "keep");
}

TEST(MailServiceClient, CreateServiceRefusesWhileTheLocalServiceIsNotRunning) {
    vexa::test::Sandbox sandbox;
    try {
        TVEXA_MailService_Client::CreateService("broker.example", 3056);
        FAIL();
    } catch (const EVexaMailServiceClientException& e) {
        EXPECT_STREQ(e.what(), "VEXA MailService is unavailable!");
    }
    {
        auto settings = MailService_Common_Settings(false);
        settings->SetMainThreadState(MailServiceRunningState);
        settings->Save();
    }
    auto client = TVEXA_MailService_Client::CreateService("broker.example", 3056);
    EXPECT_EQ(client->GetServer(), "broker.example");
    EXPECT_EQ(client->GetPort(), 3056);
}
