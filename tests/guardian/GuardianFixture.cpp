#include "tests/guardian/GuardianFixture.h"

#include <signal.h>

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>

#include "framework/core/Guid.h"
#include "framework/registration/CommonSettingsFactory.h"
#include "framework/servicehelper/ServiceHelper.h"
#include "platform/service/ServiceStatusFile.h"

namespace vexa::test {

GuardianTest::GuardianTest() {
    // Short stop intervals, so the bounded stop waits run out within a test.
    ::setenv("VEXA_GUARDIAN_STOP_INTERVAL_MS", "100", 1);
}

GuardianTest::~GuardianTest() {
    if (guardian && guardian->running()) stopGuardian();
    guardian.reset();
    for (const auto& name : installed_)
        if (auto raw = platform::ServiceStatusFile::ReadRaw(name); raw && raw->process.pid)
            platform::TerminateVerified(raw->process);
    ::unsetenv("VEXA_GUARDIAN_STOP_INTERVAL_MS");
}

std::string GuardianTest::installService(const std::string& name, const std::string& extraArgs,
                                         const std::string& program) {
    platform::ServiceConfig config;
    config.binaryPath = "\"" + program + "\" --name=" + name + (extraArgs.empty() ? "" : " " + extraArgs);
    scm.Install(name, config);
    installed_.push_back(name);
    return config.binaryPath;
}

std::string GuardianTest::registerService(const std::string& name, std::int32_t state, std::int32_t properties) {
    const std::string guid = NewGuidText();
    TVEXA_Services_ServiceHelper::RegisterServiceInGuardian(name, guid, state, properties);
    return guid;
}

void GuardianTest::setState(const std::string& guid, std::int32_t state) {
    auto settings = GuardianServices_Common_Settings(false);
    auto items = settings->GetServiceItems();
    const int index = items->IndexOfGUID(StringToGuid(guid));
    ASSERT_GE(index, 0);
    items->GetItem(index)->SetState(state);
    settings->Save();
}

std::int32_t GuardianTest::stateOf(const std::string& guid) {
    auto items = GuardianServices_Common_Settings(true)->GetServiceItems();
    const int index = items->IndexOfGUID(StringToGuid(guid));
    return index < 0 ? -1 : items->GetItem(index)->GetState();
}

platform::ServiceState GuardianTest::serviceState(const std::string& name) {
    auto status = scm.QueryStatus(name);
    return status ? status->state : platform::ServiceState::Stopped;
}

platform::ProcessIdentity GuardianTest::serviceProcess(const std::string& name) {
    auto status = scm.QueryStatus(name);
    return status ? status->process : platform::ProcessIdentity{};
}

bool GuardianTest::waitForState(const std::string& name, platform::ServiceState state,
                                std::chrono::milliseconds limit) {
    return waitUntil([&] { return serviceState(name) == state; }, limit);
}

void GuardianTest::installReferenceService() {
    const auto folder = sandbox.root() / "reference";
    std::filesystem::create_directories(folder);
    std::filesystem::copy_file(VEXA_TEST_SERVICE_PROGRAM, folder / "ref_svc");
    std::filesystem::permissions(folder / "ref_svc", std::filesystem::perms(0750));
    installService(ReferenceService, "", (folder / "ref_svc").string());
    registerService(ReferenceService, 1);
}

std::optional<std::chrono::milliseconds> GuardianTest::restartAfterKill(const std::string& name,
                                                                        platform::ProcessIdentity aBefore) {
    const auto before = aBefore.pid != 0 ? aBefore : serviceProcess(name);
    if (before.pid == 0) return std::nullopt;
    const auto killedAt = std::chrono::steady_clock::now();
    ::kill(static_cast<pid_t>(before.pid), SIGKILL);
    if (!waitUntil([&] {
            const auto now = serviceProcess(name);
            return serviceState(name) == platform::ServiceState::Running && now.pid != 0 && !(now == before);
        }, 60s))
        return std::nullopt;
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - killedAt);
}

void GuardianTest::startGuardian() {
    guardian = std::make_unique<ChildProcess>(std::vector<std::string>{VEXA_GUARDIAN_PROGRAM},
                                              (sandbox.root() / "guardian.out").string());
    ASSERT_TRUE(waitUntil([&] { return indexOf(std::string(Guardian) + " start") >= 0; }, 15000ms))
        << "the guardian did not start";
}

ExitStatus GuardianTest::stopGuardian(std::chrono::milliseconds limit) {
    if (!guardian) return ExitStatus::StillRunning();
    ::kill(guardian->pid(), SIGTERM);
    return guardian->wait(limit);
}

CommandResult GuardianTest::runGuardian(const std::vector<std::string>& args) {
    std::vector<std::string> argv{VEXA_GUARDIAN_PROGRAM};
    argv.insert(argv.end(), args.begin(), args.end());
    return runCommand(argv, 30s);
}

std::vector<LoggedEntry> GuardianTest::entries() const {
    std::vector<LoggedEntry> result;
    std::ifstream in(sandbox.eventLogFile());
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        auto json = nlohmann::json::parse(line, nullptr, false);
        if (json.is_discarded()) continue;  // a line still being written
        result.push_back({json.value("source", ""), json.value("type", -1), json.value("message", "")});
    }
    return result;
}

int GuardianTest::count(const std::string& message) const {
    int n = 0;
    for (const auto& e : entries()) n += e.message == message;
    return n;
}

int GuardianTest::indexOf(const std::string& message, int from) const {
    const auto all = entries();
    for (int i = from; i < static_cast<int>(all.size()); ++i)
        if (all[i].message == message) return i;
    return -1;
}

}  // namespace vexa::test
