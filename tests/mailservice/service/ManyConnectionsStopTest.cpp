// The vexa_mail_service program with many connections: every worker sets its running bit
// at its start and takes it back at the stop, and SIGTERM ends the service promptly (the
// bits are single registry values, not a save of every connection per worker).
#include <signal.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "mailservice/settings/CommonSettingsFactory.h"
#include "mailservice/settings/CommonSettingsInterface.h"
#include "mailservice/settings/ConnectionsList.h"
#include "tests/mailservice/service/ServiceSandbox.h"
#include "tests/support/Net.h"

namespace vexa {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kConnections = 40;
constexpr std::int64_t kWorkerBits = ConnectionStateSendWorker | ConnectionStateReceiveWorker;

// Connections whose state holds both worker bits, and those with any bit at all.
std::pair<int, int> workerBits() {
    auto settings = MailService_Common_Settings(true);
    int both = 0, any = 0;
    for (int i = 0; i < settings->GetConnections().Count(); ++i) {
        const std::int64_t state = settings->GetConnections().Items(i)->GetState();
        both += (state & kWorkerBits) == kWorkerBits ? 1 : 0;
        any += state != 0 ? 1 : 0;
    }
    return {both, any};
}

TEST(MailServiceManyConnections, SigtermEndsTheServiceAndEveryRunningBitIsTakenBack) {
    test::ServiceSandbox box;
    {
        auto settings = MailService_Common_Settings(false);
        settings->SetRemoteServicePort(test::freePort());
        for (int i = 0; i < kConnections; ++i) {
            auto item = settings->GetConnections().AddItem();
            // No such database: the workers start, set their bits and find their gate closed.
            item->SetDatabaseFileName((box.root() / ("missing" + std::to_string(i) + ".fdb")).string());
            item->SetServerName("");
        }
    }
    auto service = box.Start({});
    const auto startLimit = Clock::now() + 120s;
    while (workerBits().first < kConnections && Clock::now() < startLimit && service->running())
        std::this_thread::sleep_for(20ms);
    ASSERT_EQ(workerBits().first, kConnections) << box.Output();
    EXPECT_TRUE(MailService_Common_Settings(true)->GetMailServiceRunning());

    const auto stopAt = Clock::now();
    ::kill(service->pid(), SIGTERM);
    EXPECT_EQ(service->wait(30s), 0) << box.Output();
    // The unit gives the service 30 s; the stop is meant to take a fraction of that.
    EXPECT_LT(Clock::now() - stopAt, 20s);
    EXPECT_EQ(workerBits().second, 0) << "a connection kept a running bit";
    EXPECT_FALSE(MailService_Common_Settings(true)->GetMailServiceRunning());
}

}  // namespace
}  // namespace vexa
