// A crafted update file beside a guarded program (its folder is group-writable): whatever
// counts and sizes it claims, the version check before each start refuses it at once as
// one without a file version, with one warning; the guardian's memory stays small, the
// service is started again as usual, and the guardian stops within its bound.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <optional>

#include "tests/guardian/GuardianFixture.h"

namespace vexa::test {

namespace {

using platform::ServiceState;

std::string le(std::uint64_t v, int width) {
    std::string out;
    for (int i = 0; i < width; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    return out;
}

std::string sectionHeader(std::uint32_t type, std::uint64_t offset, std::uint64_t size) {
    return le(0, 4) + le(type, 4) + le(0, 8) + le(0, 8) + le(offset, 8) + le(size, 8) + le(0, 4) + le(0, 4) +
           le(1, 8) + le(0, 8);
}

// A sparse ELF64 file of `size` bytes with its section headers at 4096. With manyHeaders
// the file header gives no count, and header 0 claims every header the file could hold
// (header 1 a 16-byte name table); else two headers, the names claiming the whole file.
void craftUpdate(const std::filesystem::path& file, std::uint64_t size, bool manyHeaders) {
    constexpr std::uint64_t headersAt = 4096, namesAt = 64;
    std::string header = std::string("\x7f" "ELF\x02\x01\x01", 7) + std::string(9, '\0');
    header += le(2, 2) + le(62, 2) + le(1, 4) + le(0, 8) + le(0, 8) + le(headersAt, 8);
    header += le(0, 4) + le(64, 2) + le(56, 2) + le(0, 2) + le(64, 2) + le(manyHeaders ? 0 : 2, 2) + le(1, 2);
    const std::string headers =
        manyHeaders ? sectionHeader(0, 0, (size - headersAt) / 64 - 1) + sectionHeader(3, namesAt, 16)
                    : sectionHeader(0, 0, 0) + sectionHeader(3, 0, size);
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0660);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(::pwrite(fd, header.data(), header.size(), 0), static_cast<ssize_t>(header.size()));
    EXPECT_EQ(::pwrite(fd, "\0.vexa_version\0\0", 16, namesAt), 16);
    EXPECT_EQ(::pwrite(fd, headers.data(), headers.size(), headersAt), static_cast<ssize_t>(headers.size()));
    EXPECT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
    ::close(fd);
}

// The process's peak resident memory so far, in kB.
long peakRssKb(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

struct CraftedCase {
    const char* name;
    std::uint64_t size;
    bool manyHeaders;
};

class GuardianUpdateElfTest : public GuardianTest, public ::testing::WithParamInterface<CraftedCase> {};

}  // namespace

TEST_P(GuardianUpdateElfTest, ACraftedUpdateIsRefusedAtOnceAndTheServiceRestarts) {
    const auto bin = sandbox.root() / "bin";
    const auto program = bin / "elf_svc";
    const auto update = bin / "elf_svc.upd";
    std::filesystem::create_directories(bin);
    std::filesystem::copy_file(VEXA_TEST_SERVICE_PROGRAM, program);
    std::filesystem::permissions(program, std::filesystem::perms(0750));
    installService("Svc_Elf", "", program.string());
    registerService("Svc_Elf", 1);
    installReferenceService();
    startGuardian();
    ASSERT_TRUE(waitForState("Svc_Elf", ServiceState::Running)) << sandbox.eventLog();
    ASSERT_TRUE(waitForState(ReferenceService, ServiceState::Running)) << sandbox.eventLog();
    const long baseline = peakRssKb(guardian->pid());
    ASSERT_GT(baseline, 0);
    craftUpdate(update, GetParam().size, GetParam().manyHeaders);

    // Each start reads the update first: it gets past it at once, as quick as a start
    // without one (see restartBound).
    std::chrono::milliseconds slowestReference{};
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const auto reference = restartAfterKill(ReferenceService);
        ASSERT_TRUE(reference) << "the reference not started again\n" << sandbox.eventLog();
        const auto crafted = restartAfterKill("Svc_Elf");
        ASSERT_TRUE(crafted) << "not started again\n" << sandbox.eventLog();
        slowestReference = std::max(slowestReference, *reference);
        EXPECT_LT(*crafted, restartBound(*reference))
            << "the reference took " << reference->count() << " ms\n" << sandbox.eventLog();
    }
    EXPECT_LT(peakRssKb(guardian->pid()) - baseline, 50 * 1024) << "kB more at the guardian's peak";
    EXPECT_EQ(count("Update file " + update.string() + " has no file version and is not applied"), 1)
        << sandbox.eventLog();
    EXPECT_EQ(readFile(program), readFile(VEXA_TEST_SERVICE_PROGRAM));

    // A stop that meets the check of the next start under way: within 5 s, or a few
    // restarts' time on a loaded machine.
    ::kill(static_cast<pid_t>(serviceProcess("Svc_Elf").pid), SIGKILL);
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(stopGuardian(60s), 0) << "the guardian did not stop";
    EXPECT_LT(std::chrono::steady_clock::now() - t0, loadedBound(5000ms, slowestReference));
    EXPECT_EQ(serviceState("Svc_Elf"), ServiceState::Stopped);
}

INSTANTIATE_TEST_SUITE_P(
    Crafted, GuardianUpdateElfTest,
    ::testing::Values(CraftedCase{"HeaderCountOf1GiB", 1ull << 30, true},
                      CraftedCase{"NameTableOf512MiB", 1ull << 29, false},
                      CraftedCase{"HeaderCountOf64GiB", 1ull << 36, true}),
    [](const ::testing::TestParamInfo<CraftedCase>& info) { return std::string(info.param.name); });

}  // namespace vexa::test
