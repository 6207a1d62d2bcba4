// A send client whose after-send actions run beside the next message: the next message's
// content waits for the action, an action can stop the call, and its errors are reported.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "mailservice/mail/SendMailClient.h"
#include "tests/mailservice/mail/send/SendTestSupport.h"
#include "tests/support/ScriptedSmtpServer.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaitUntil.h"

namespace vexa::test {
namespace {

std::size_t dataCommands(const ScriptedSmtpServer& server) {
    std::size_t n = 0;
    for (const auto& session : server.sessions()) n += std::count(session.begin(), session.end(), "DATA");
    return n;
}

class OverlappedAfterSend : public ::testing::Test {
protected:
    void SetUp() override {
        client_.SetServer("127.0.0.1");
        client_.SetPort(server_.port());
        client_.SetWorkingDir(dir_.path().string());
        client_.SetTimeoutSec(10);
        client_.SetProtocol(MailOut::mpSMTP);
        client_.SetAuthType(MailOut::atNone);
        client_.SetSenderAddress("sender@vexa.example");
        client_.SetOverlapAfterSend(true);
        recorder_.attach(client_);
        for (int i = 1; i <= 3; ++i) {
            const int index = client_.Messages().AddUnhandledItem(rawMessage("mail " + std::to_string(i)));
            client_.Messages()[index]->SetTag(i);
        }
    }
    // Sets one after-send action for every item.
    void onAfterSend(std::function<void(Tvx_MailClient_SendMessageItem&)> action) {
        for (const auto& item : client_.Messages())
            item->SetAfterSendAction([action](MailOut::TMail&, Tvx_MailClient_SendMessageItem& i) { action(i); });
    }

    ScriptedSmtpServer server_{{.extensions = {"PIPELINING"}}};
    TempDir dir_{"overlapped-after-send"};
    Tvx_Send_MailClient client_;
    ClientRecorder recorder_;
};

TEST_F(OverlappedAfterSend, TheNextMessagesContentWaitsForTheActionWhileItsEnvelopeGoesOut) {
    const auto caller = std::this_thread::get_id();
    std::vector<std::int64_t> recorded;
    std::atomic<bool> otherThread{true};
    onAfterSend([&](Tvx_MailClient_SendMessageItem& item) {
        otherThread = otherThread && std::this_thread::get_id() != caller;
        if (item.Tag() == 1) {
            // The second message's envelope goes out meanwhile, up to its DATA ...
            EXPECT_TRUE(waitUntil([&] { return dataCommands(server_) == 2; }));
            // ... but none of its content, as long as this action runs.
            EXPECT_EQ(server_.dataPhases().size(), 1u);
        }
        recorded.push_back(item.Tag());
    });
    client_.SendMails();
    EXPECT_TRUE(recorder_.exceptions.empty()) << recorder_.exceptions.front();
    EXPECT_EQ(recorded, (std::vector<std::int64_t>{1, 2, 3}));
    EXPECT_TRUE(otherThread);
    EXPECT_EQ(server_.dataPhases().size(), 3u);
    for (const auto& item : client_.Messages()) EXPECT_TRUE(item->Handled());
}

TEST_F(OverlappedAfterSend, AnActionThatStopsTheCallHoldsTheNextMessageBackAndLeavesItUnhandled) {
    std::vector<std::int64_t> recorded;
    onAfterSend([&](Tvx_MailClient_SendMessageItem& item) {
        recorded.push_back(item.Tag());
        client_.StopSending();
    });
    client_.SendMails();
    EXPECT_EQ(recorded, (std::vector<std::int64_t>{1}));
    EXPECT_EQ(server_.dataPhases().size(), 1u);
    EXPECT_TRUE(client_.Messages()[0]->Handled());
    EXPECT_FALSE(client_.Messages()[1]->Handled());
    EXPECT_FALSE(client_.Messages()[2]->Handled());
    EXPECT_TRUE(recorder_.exceptions.empty()) << recorder_.exceptions.front();

    // The next call sends what was left, on a new connection.
    std::vector<std::int64_t> later;
    onAfterSend([&](Tvx_MailClient_SendMessageItem& item) { later.push_back(item.Tag()); });
    client_.SendMails();
    EXPECT_EQ(later, (std::vector<std::int64_t>{2, 3}));
    EXPECT_EQ(server_.dataPhases().size(), 3u);
}

TEST_F(OverlappedAfterSend, AnActionsErrorReachesTheExceptionActionAndTheCallGoesOn) {
    onAfterSend([](Tvx_MailClient_SendMessageItem& item) {
        if (item.Tag() == 2) throw std::runtime_error("the outcome of 2 could not be stored");
    });
    client_.SendMails();
    EXPECT_EQ(recorder_.exceptions, std::vector<std::string>{"the outcome of 2 could not be stored"});
    EXPECT_EQ(server_.dataPhases().size(), 3u);
}

}  // namespace
}  // namespace vexa::test
