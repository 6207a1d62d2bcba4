// service_stop_bench [N]   (default 200)
//
// Starts the vexa_mail_service program (a real process, private registry and folders)
// with N connections whose databases do not exist, waits until every send and receive
// worker has set its running bit, stops it with SIGTERM and prints how long the stop
// took, beside the same run with one connection; then checks that every connection's
// "State" and the common running bit read 0.
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "mailservice/settings/CommonSettingsFactory.h"
#include "mailservice/settings/CommonSettingsInterface.h"
#include "mailservice/settings/ConnectionsList.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/Net.h"
#include "tests/support/Sandbox.h"

using namespace vexa;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::int64_t kWorkerBits = 0x30000;

struct Bits {
    int connectionsWithBoth = 0;
    int connectionsWithAny = 0;
    bool running = false;
};

Bits readBits() {
    auto settings = MailService_Common_Settings(true);
    Bits bits;
    bits.running = settings->GetMailServiceRunning();
    for (int i = 0; i < settings->GetConnections().Count(); ++i) {
        const std::int64_t state = settings->GetConnections().Items(i)->GetState();
        if ((state & kWorkerBits) == kWorkerBits) ++bits.connectionsWithBoth;
        if (state != 0) ++bits.connectionsWithAny;
    }
    return bits;
}

// Seconds the stop took; negative when something went wrong (reported).
double runOnce(int connections) {
    test::Sandbox sandbox;
    ::setenv("XDG_RUNTIME_DIR", sandbox.root().c_str(), 1);
    {
        auto settings = MailService_Common_Settings(false);
        settings->SetRemoteServicePort(test::freePort());
        for (int i = 0; i < connections; ++i) {
            auto item = settings->GetConnections().AddItem();
            item->SetDatabaseFileName((sandbox.root() / ("missing" + std::to_string(i) + ".fdb")).string());
            item->SetServerName("");
        }
    }
    test::ChildProcess service({VEXA_MAIL_SERVICE_PROGRAM}, (sandbox.root() / "output.log").string());
    const auto startedBy = Clock::now() + std::chrono::minutes(5);
    const auto start = Clock::now();
    while (readBits().connectionsWithBoth < connections) {
        if (Clock::now() > startedBy || !service.running()) {
            std::fprintf(stderr, "the workers of %d connections did not all start\n", connections);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const double startSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    const auto stopAt = Clock::now();
    ::kill(service.pid(), SIGTERM);
    const int code = service.wait(std::chrono::minutes(5));
    const double stopSeconds = std::chrono::duration<double>(Clock::now() - stopAt).count();
    const Bits after = readBits();
    std::printf("%5d connection(s): all workers up after %6.2f s, stop took %6.2f s (exit %d); afterwards %d "
                "connection(s) with a state bit, running bit %s\n",
                connections, startSeconds, stopSeconds, code, after.connectionsWithAny, after.running ? "set" : "0");
    return code == 0 && after.connectionsWithAny == 0 && !after.running ? stopSeconds : -1;
}

}  // namespace

int main(int argc, char** argv) {
    const int n = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
    const double reference = runOnce(1);
    const double many = runOnce(n);
    if (reference < 0 || many < 0) return 1;
    std::printf("stop with %d connections: %.2f s, %.1fx the stop with one connection\n", n, many,
                reference > 0 ? many / reference : 0.0);
    return 0;
}
