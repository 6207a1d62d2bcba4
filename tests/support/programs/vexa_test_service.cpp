// A small service program for the tests of the service control layer. It runs as a
// service of the given name in the foreground (as the control layer starts it):
//   vexa_test_service --name=NAME [--mode=normal|hang|crash|deaf] [--crash-after=MS]
//                     [--start-delay=MS] [--exit-delay=MS]
// normal: stops when asked; hang: stays stop pending for ever once asked to stop;
// deaf: ignores SIGTERM, so it stays running and never reports stop pending;
// crash: dies (SIGKILL) MS milliseconds after it reports running, without reporting.
// --start-delay keeps the service start pending for MS milliseconds.
// --exit-delay keeps the process alive MS milliseconds after it reported stopped, then
// writes "<name> ended" to the event log (information) and ends normally.
// --fail-at-start=CODE: fails as a program with a lasting fault does, before it reports
// anything: writes "stdout of <name>" to stdout and the lines "<name> error line 0" to
// "<name> error line 199" to stderr, then ends with exit code CODE.
// Every start writes "<name> running build <n>" to the event log (information), n
// being the build: 1, or 2 for the second build with a higher file version that the
// update tests install as update file.
// The framework's /INSTALL and /UNINSTALL switches work as in every service program.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "platform/eventlog/EventLog.h"
#include "platform/service/ProgramArgs.h"
#include "platform/service/ServiceApplication.h"

#ifndef VEXA_TEST_SERVICE_BUILD
#define VEXA_TEST_SERVICE_BUILD 1
#endif

namespace {

std::string option(const std::string& name, const std::string& fallback) {
    const std::string prefix = "--" + name + "=";
    for (const auto& p : vexa::platform::ProgramArgs::Params())
        if (p.rfind(prefix, 0) == 0) return p.substr(prefix.size());
    return fallback;
}

class TestService : public vexa::platform::Service {
public:
    TestService(std::string name, std::string mode, int crashAfterMs)
        : Service(std::move(name)), mode_(std::move(mode)), crashAfterMs_(crashAfterMs) {}

protected:
    bool OnStart() override {
        // Deaf before it reports running: a stop request that comes right after the
        // running state must find it deaf already.
        if (mode_ == "deaf") ::signal(SIGTERM, SIG_IGN);
        vexa::platform::EventLog::Write(Name(), vexa::platform::EventType::Information, 0, 0,
                                        Name() + " running build " + std::to_string(VEXA_TEST_SERVICE_BUILD));
        std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(option("start-delay", "0"))));
        return true;
    }
    void OnExecute() override {
        auto started = std::chrono::steady_clock::now();
        while (!Terminated()) {
            ProcessRequests(true, std::chrono::milliseconds(20));
            if (mode_ == "crash" &&
                std::chrono::steady_clock::now() - started >= std::chrono::milliseconds(crashAfterMs_))
                ::kill(::getpid(), SIGKILL);
        }
    }
    bool OnStop() override {
        if (mode_ == "hang")
            for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
        return true;
    }

private:
    std::string mode_;
    int crashAfterMs_;
};

}  // namespace

int main(int argc, char** argv) {
    vexa::platform::ProgramArgs::Set(argc, argv);
    if (const std::string failCode = option("fail-at-start", ""); !failCode.empty()) {
        const std::string name = option("name", "VEXA_TestService");
        std::printf("stdout of %s\n", name.c_str());
        for (int i = 0; i < 200; ++i) std::fprintf(stderr, "%s error line %d\n", name.c_str(), i);
        return std::stoi(failCode);
    }
    TestService service(option("name", "VEXA_TestService"), option("mode", "normal"),
                        std::stoi(option("crash-after", "200")));
    const int result = vexa::platform::ServiceApplication::Run(service);
    if (const int exitDelay = std::stoi(option("exit-delay", "0")); exitDelay > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(exitDelay));
        vexa::platform::EventLog::Write(service.Name(), vexa::platform::EventType::Information, 0, 0,
                                        service.Name() + " ended");
    }
    return result;
}
