// A send client whose after-send actions leave steps to be done while the next message
// goes out: the steps run during the next message's exchange, the BeforeNextContent ones
// before its content goes out and the others while it is answered; a step can stop the
// call, and its errors are reported.
#include <gtest/gtest.h>

#include <algorithm>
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

std::size_t commandsSaid(const ScriptedSmtpServer& server, const std::string& prefix) {
    std::size_t n = 0;
    for (const auto& session : server.sessions())
        n += std::count_if(session.begin(), session.end(),
                           [&](const std::string& line) { return line.rfind(prefix, 0) == 0; });
    return n;
}

struct OverlapCase {
    const char* name;
    std::vector<std::string> extensions;
};

class OverlappedAfterSend : public ::testing::TestWithParam<OverlapCase> {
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

    ScriptedSmtpServer server_{{.extensions = GetParam().extensions}};
    TempDir dir_{"overlapped-after-send"};
    Tvx_Send_MailClient client_;
    ClientRecorder recorder_;
};

TEST_P(OverlappedAfterSend, StepsRunDuringTheNextExchangeTheFirstKindBeforeItsContentTheOtherAfter) {
    const auto caller = std::this_thread::get_id();
    // Per step: its kind and mail, and how many contents the server had when it ran.
    std::vector<std::string> ran;
    bool sameThread = true;
    onAfterSend([&](Tvx_MailClient_SendMessageItem& item) {
        const std::string tag = std::to_string(item.Tag());
        client_.QueueAfterSendStep(TAfterSendStepKind::BeforeNextContent, [&, tag] {
            sameThread = sameThread && std::this_thread::get_id() == caller;
            // The next message's envelope is on its way while the step runs ...
            if (tag == "1") {
                EXPECT_TRUE(waitUntil([&] { return commandsSaid(server_, "MAIL FROM") == 2; }));
            }
            ran.push_back("record " + tag + " with " + std::to_string(server_.dataPhases().size()) + " contents");
        });
        // More steps of the first kind than a pipelining server leaves waits before the
        // content: the rest runs before the content goes out.
        client_.QueueAfterSendStep(TAfterSendStepKind::BeforeNextContent, [&, tag] {
            ran.push_back("commit " + tag + " with " + std::to_string(server_.dataPhases().size()) + " contents");
        });
        client_.QueueAfterSendStep(TAfterSendStepKind::AnyTime, [&, tag] {
            // While the next message's content is answered (the last one's at the end).
            if (tag != "3") {
                EXPECT_TRUE(waitUntil([&] { return server_.dataPhases().size() == std::stoul(tag) + 1; }));
            }
            ran.push_back("report " + tag + " with " + std::to_string(server_.dataPhases().size()) + " contents");
        });
    });
    client_.SendMails();
    EXPECT_TRUE(recorder_.exceptions.empty()) << recorder_.exceptions.front();
    // ... and none of its content before the step has run; the last mail's steps run
    // before the call returns.
    EXPECT_EQ(ran, (std::vector<std::string>{
                       "record 1 with 1 contents", "commit 1 with 1 contents", "report 1 with 2 contents",
                       "record 2 with 2 contents", "commit 2 with 2 contents", "report 2 with 3 contents",
                       "record 3 with 3 contents", "commit 3 with 3 contents", "report 3 with 3 contents"}));
    EXPECT_TRUE(sameThread);
    EXPECT_EQ(server_.dataPhases().size(), 3u);
    for (const auto& item : client_.Messages()) EXPECT_TRUE(item->Handled());
}

TEST_P(OverlappedAfterSend, AStepThatStopsTheCallHoldsTheNextMessageBackAndLeavesItUnhandled) {
    std::vector<std::int64_t> recorded;
    onAfterSend([&](Tvx_MailClient_SendMessageItem& item) {
        client_.QueueAfterSendStep(TAfterSendStepKind::BeforeNextContent, [&] {
            recorded.push_back(item.Tag());
            client_.StopSending();
        });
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
    onAfterSend([&](Tvx_MailClient_SendMessageItem& item) {
        client_.QueueAfterSendStep(TAfterSendStepKind::BeforeNextContent, [&] { later.push_back(item.Tag()); });
    });
    client_.SendMails();
    EXPECT_EQ(later, (std::vector<std::int64_t>{2, 3}));
    EXPECT_EQ(server_.dataPhases().size(), 3u);
    EXPECT_EQ(server_.sessions().size(), 2u);
}

TEST_P(OverlappedAfterSend, AStepsErrorReachesTheExceptionActionAndTheOtherStepsAndMailsGoOn) {
    std::vector<std::int64_t> reported;
    onAfterSend([&](Tvx_MailClient_SendMessageItem& item) {
        client_.QueueAfterSendStep(TAfterSendStepKind::BeforeNextContent, [&] {
            if (item.Tag() == 2) throw std::runtime_error("the outcome of 2 could not be stored");
        });
        client_.QueueAfterSendStep(TAfterSendStepKind::AnyTime, [&] { reported.push_back(item.Tag()); });
    });
    client_.SendMails();
    EXPECT_EQ(recorder_.exceptions, std::vector<std::string>{"the outcome of 2 could not be stored"});
    EXPECT_EQ(reported, (std::vector<std::int64_t>{1, 2, 3}));
    EXPECT_EQ(server_.dataPhases().size(), 3u);
}

TEST_P(OverlappedAfterSend, WithoutOverlapAStepRunsAtOnceInsideTheAction) {
    client_.SetOverlapAfterSend(false);
    std::vector<std::string> ran;
    onAfterSend([&](Tvx_MailClient_SendMessageItem& item) {
        client_.QueueAfterSendStep(TAfterSendStepKind::BeforeNextContent, [&] {
            ran.push_back(std::to_string(item.Tag()) + " after " + std::to_string(commandsSaid(server_, "MAIL FROM")));
        });
        ran.push_back(std::to_string(item.Tag()) + " action ends");
    });
    client_.SendMails();
    EXPECT_EQ(ran, (std::vector<std::string>{"1 after 1", "1 action ends", "2 after 2", "2 action ends", "3 after 3",
                                             "3 action ends"}));
}

INSTANTIATE_TEST_SUITE_P(Servers, OverlappedAfterSend,
                         ::testing::Values(OverlapCase{"Pipelining", {"PIPELINING"}}, OverlapCase{"OneCommandAtATime", {}}),
                         [](const ::testing::TestParamInfo<OverlapCase>& info) { return info.param.name; });

}  // namespace
}  // namespace vexa::test
