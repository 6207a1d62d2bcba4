// Whatever a member of the service group puts where the guardian writes a service's
// output or reads its update (both folders are group-writable): the service is started
// again as usual, the guardian stops within its bound, nothing is followed or blocks,
// and whatever was planted is left as it was.
#include <signal.h>
#include <sys/stat.h>

#include <fstream>

#include "tests/guardian/GuardianFixture.h"

namespace vexa::test {

namespace {

using platform::ServiceState;

enum class Obstacle {
    FifoAtStderr,
    LinkAtStderr,
    FolderAtStderr,
    LinkedOutputFolder,
    FileAsOutputFolder,
    FifoAtUpdate,
    LinkAtUpdate,
    FolderAtUpdate,
};

struct ObstacleCase {
    const char* name;
    Obstacle obstacle;
};

void writeText(const std::filesystem::path& file, const std::string& text) {
    std::ofstream(file, std::ios::binary) << text;
}

class GuardianObstacleTest : public GuardianTest, public ::testing::WithParamInterface<ObstacleCase> {};

}  // namespace

TEST_P(GuardianObstacleTest, ServiceRestartsAndNothingPlantedIsFollowedOrRemoved) {
    const Obstacle obstacle = GetParam().obstacle;
    const auto bin = sandbox.root() / "bin";
    const auto program = bin / "ob_svc";
    const auto update = bin / "ob_svc.upd";
    const auto output = sandbox.runDir() / "output";
    const auto stderrFile = output / "SVC_OB.stderr";
    const auto outside = sandbox.root() / "outside";
    const auto target = outside / "target.txt";
    std::filesystem::create_directories(bin);
    std::filesystem::create_directories(outside);
    std::filesystem::copy_file(VEXA_TEST_SERVICE_PROGRAM, program);
    std::filesystem::permissions(program, std::filesystem::perms(0750));
    writeText(target, "untouched\n");
    const auto newBuild = outside / "ob_svc_v2";
    std::filesystem::copy_file(VEXA_TEST_SERVICE_V2_PROGRAM, newBuild);
    installService("Svc_Ob", "", program.string());
    registerService("Svc_Ob", 1);

    switch (obstacle) {
        case Obstacle::FifoAtUpdate: ASSERT_EQ(::mkfifo(update.c_str(), 0660), 0); break;
        // Through a link to a regular file the update is read, and its version decides.
        case Obstacle::LinkAtUpdate: std::filesystem::create_symlink(newBuild, update); break;
        case Obstacle::FolderAtUpdate: std::filesystem::create_directories(update / "inside"); break;
        default: break;
    }
    startGuardian();
    ASSERT_TRUE(waitForState("Svc_Ob", ServiceState::Running)) << sandbox.eventLog();
    switch (obstacle) {
        case Obstacle::FifoAtStderr:
            std::filesystem::remove(stderrFile);
            ASSERT_EQ(::mkfifo(stderrFile.c_str(), 0660), 0);
            break;
        case Obstacle::LinkAtStderr:
            std::filesystem::remove(stderrFile);
            std::filesystem::create_symlink(target, stderrFile);
            break;
        case Obstacle::FolderAtStderr:
            std::filesystem::remove(stderrFile);
            std::filesystem::create_directories(stderrFile / "inside");
            break;
        case Obstacle::LinkedOutputFolder:
            std::filesystem::remove_all(output);
            std::filesystem::create_directory_symlink(outside, output);
            break;
        case Obstacle::FileAsOutputFolder:
            std::filesystem::remove_all(output);
            writeText(output, "a file\n");
            break;
        default: break;
    }

    // Two ends and two new starts: each start gets past whatever is in the way.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const auto before = serviceProcess("Svc_Ob");
        ASSERT_NE(before.pid, 0u);
        ::kill(static_cast<pid_t>(before.pid), SIGKILL);
        ASSERT_TRUE(waitUntil([&] {
            const auto now = serviceProcess("Svc_Ob");
            return serviceState("Svc_Ob") == ServiceState::Running && now.pid != 0 && !(now == before);
        }, 2000ms)) << "not started again within 2 s\n" << sandbox.eventLog();
    }
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(stopGuardian(5000ms), 0) << "the guardian did not stop within 5 s";
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 5000ms);
    EXPECT_EQ(serviceState("Svc_Ob"), ServiceState::Stopped);

    // Nothing reached through a link was written to.
    EXPECT_EQ(readFile(target), "untouched\n");
    EXPECT_EQ(readFile(newBuild), readFile(VEXA_TEST_SERVICE_V2_PROGRAM));
    int outsideFiles = 0;
    for ([[maybe_unused]] const auto& f : std::filesystem::directory_iterator(outside)) ++outsideFiles;
    EXPECT_EQ(outsideFiles, 2);

    auto ends = [&] {
        std::vector<std::string> found;
        for (const auto& e : entries())
            if (e.message.starts_with("Svc_Ob ended")) found.push_back(e.message);
        return found;
    };
    const std::string killed = "Svc_Ob ended with signal 9 (SIGKILL); ";
    const std::string nothing = killed + "it wrote nothing to stderr (" + stderrFile.string() + ")";
    auto unkept = [&](const std::string& why) { return killed + "its output could not be kept (" + why + ")"; };
    auto goesNowhere = [&](const char* stream, const std::string& why) {
        return std::string("The ") + stream + " of Svc_Ob goes to /dev/null: " + why;
    };
    const std::string updateSkipped = "Update file " + update.string() + " skipped: it is not a regular file";
    switch (obstacle) {
        case Obstacle::FifoAtStderr:
            EXPECT_EQ(ends(), (std::vector<std::string>{unkept(stderrFile.string() + " is not a regular file"), nothing}));
            EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(stderrFile)));
            break;
        case Obstacle::LinkAtStderr:
            EXPECT_EQ(ends(), (std::vector<std::string>{unkept(stderrFile.string() + " is a link"), nothing}));
            EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(stderrFile)));
            break;
        case Obstacle::FolderAtStderr: {
            const std::string why = stderrFile.string() + " is a folder";
            EXPECT_EQ(ends(), (std::vector<std::string>{unkept(why), unkept(why)}));
            EXPECT_TRUE(std::filesystem::is_directory(stderrFile / "inside"));
            EXPECT_EQ(count(goesNowhere("stderr", why)), 1) << sandbox.eventLog();
            break;
        }
        case Obstacle::LinkedOutputFolder: {
            const std::string why = output.string() + " is a link";
            EXPECT_EQ(ends(), (std::vector<std::string>{unkept(why), unkept(why)}));
            EXPECT_TRUE(std::filesystem::is_symlink(output));
            EXPECT_EQ(count(goesNowhere("stderr", why)), 1) << sandbox.eventLog();
            EXPECT_EQ(count(goesNowhere("stdout", why)), 1);
            break;
        }
        case Obstacle::FileAsOutputFolder: {
            // Its output could not be kept, and the entry says why instead of "wrote nothing".
            const std::string why = output.string() + " is not a folder";
            EXPECT_EQ(ends(), (std::vector<std::string>{unkept(why), unkept(why)}));
            EXPECT_EQ(readFile(output), "a file\n");
            EXPECT_EQ(count(goesNowhere("stderr", why)), 1) << sandbox.eventLog();
            break;
        }
        case Obstacle::FifoAtUpdate:
            EXPECT_EQ(count(updateSkipped), 1) << sandbox.eventLog();
            EXPECT_EQ(readFile(program), readFile(VEXA_TEST_SERVICE_PROGRAM));
            break;
        case Obstacle::LinkAtUpdate:
            EXPECT_GE(count("Svc_Ob running build 2"), 1) << sandbox.eventLog();
            EXPECT_EQ(readFile(program), readFile(VEXA_TEST_SERVICE_V2_PROGRAM));
            EXPECT_TRUE(std::filesystem::is_symlink(update));
            break;
        case Obstacle::FolderAtUpdate:
            EXPECT_EQ(count(updateSkipped), 1) << sandbox.eventLog();
            EXPECT_TRUE(std::filesystem::is_directory(update / "inside"));
            EXPECT_EQ(readFile(program), readFile(VEXA_TEST_SERVICE_PROGRAM));
            break;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Planted, GuardianObstacleTest,
    ::testing::Values(ObstacleCase{"FifoAtStderr", Obstacle::FifoAtStderr},
                      ObstacleCase{"LinkAtStderr", Obstacle::LinkAtStderr},
                      ObstacleCase{"FolderAtStderr", Obstacle::FolderAtStderr},
                      ObstacleCase{"LinkedOutputFolder", Obstacle::LinkedOutputFolder},
                      ObstacleCase{"FileAsOutputFolder", Obstacle::FileAsOutputFolder},
                      ObstacleCase{"FifoAtUpdate", Obstacle::FifoAtUpdate},
                      ObstacleCase{"LinkAtUpdate", Obstacle::LinkAtUpdate},
                      ObstacleCase{"FolderAtUpdate", Obstacle::FolderAtUpdate}),
    [](const ::testing::TestParamInfo<ObstacleCase>& info) { return std::string(info.param.name); });

}  // namespace vexa::test
