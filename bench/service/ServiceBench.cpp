// service_bench [N [PROGRAM]]   (default 200, the program of this build)
//
// Starts the vexa_mail_service program (a real process, private registry and folders)
// with N connections whose databases do not exist and waits until every send and
// receive worker has set its running bit. Then, against the running service: the
// registry commands (15106 registering new databases, 15104 and 15105 on a registered
// one, 15106 on a registered one), each on a fresh connection; then SIGTERM, how long
// the stop took, and whether every connection's "State" and the common running bit
// read 0 afterwards. Everything beside the same run with one connection. PROGRAM runs
// another build of the program (an older one, to compare).
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "bench/command/CommandWire.h"
#include "mailservice/command/CommandNumbers.h"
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

struct Figures {
    double start = 0;                                   // s until every worker ran
    double registerNew = 0, begin = 0, end = 0, again = 0;  // ms per command
    double stop = -1;                                   // s; negative: something failed
};

// One run; stop < 0 when something went wrong (reported).
Figures runOnce(const std::string& program, int connections) {
    Figures f;
    test::Sandbox sandbox;
    ::setenv("XDG_RUNTIME_DIR", sandbox.root().c_str(), 1);
    const std::uint16_t port = test::freePort();
    auto database = [&](int i) { return (sandbox.root() / ("missing" + std::to_string(i) + ".fdb")).string(); };
    {
        auto settings = MailService_Common_Settings(false);
        settings->SetRemoteServicePort(port);
        for (int i = 0; i < connections; ++i) {
            auto item = settings->GetConnections().AddItem();
            item->SetDatabaseFileName(database(i));
            item->SetServerName("");
        }
    }
    test::ChildProcess service({program}, (sandbox.root() / "output.log").string());
    const auto startedBy = Clock::now() + std::chrono::minutes(5);
    const auto start = Clock::now();
    while (readBits().connectionsWithBoth < connections) {
        if (Clock::now() > startedBy || !service.running()) {
            std::fprintf(stderr, "the workers of %d connections did not all start\n", connections);
            return f;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    f.start = std::chrono::duration<double>(Clock::now() - start).count();
    if (!test::waitForPort(port, std::chrono::seconds(30))) {
        std::fprintf(stderr, "the command server did not come up\n");
        return f;
    }
    // Ten new databases (the service starts their workers at its next pass), then the
    // restore commands and a repeated registration on the first connection.
    for (int i = 0; i < 10; ++i) f.registerNew += bench::commandMillis(port, cmdNewMailsAvailableForSent, database(connections + i), 1) / 10;
    f.begin = bench::commandMillis(port, cmdBeginRestore, database(0), 10);
    f.end = bench::commandMillis(port, cmdEndRestore, database(0), 10);
    f.again = bench::commandMillis(port, cmdNewMailsAvailableForSent, database(0), 10);

    const auto stopAt = Clock::now();
    ::kill(service.pid(), SIGTERM);
    const auto status = service.wait(std::chrono::minutes(5));
    const double stopSeconds = std::chrono::duration<double>(Clock::now() - stopAt).count();
    const Bits after = readBits();
    if (!(status == 0) || after.connectionsWithAny != 0 || after.running) {
        std::fprintf(stderr, "%d connection(s): %s, afterwards %d connection(s) with a state bit, running bit %s\n",
                     connections, status.describe().c_str(), after.connectionsWithAny, after.running ? "set" : "0");
        return f;
    }
    f.stop = stopSeconds;
    return f;
}

}  // namespace

int main(int argc, char** argv) {
    const int n = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
    const std::string program = argc > 2 ? argv[2] : VEXA_MAIL_SERVICE_PROGRAM;
    const Figures one = runOnce(program, 1);
    const Figures many = runOnce(program, n);
    if (one.stop < 0 || many.stop < 0) return 1;
    std::printf("%-46s %12s %12s %8s\n", "running service", "1 conn.", (std::to_string(n) + " conn.").c_str(), "ratio");
    const auto row = bench::printRatioRow;
    row("every worker running after (s)", one.start, many.start);
    row("15106 new database (ms, mean of 10)", one.registerNew, many.registerNew);
    row("15104 BeginRestore (ms)", one.begin, many.begin);
    row("15105 EndRestore (ms)", one.end, many.end);
    row("15106 registered database (ms)", one.again, many.again);
    row("stop by SIGTERM (s)", one.stop, many.stop);
    std::printf("afterwards every connection's State and the common running bit read 0\n");
    return 0;
}
