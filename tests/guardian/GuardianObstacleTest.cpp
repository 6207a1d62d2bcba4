// Whatever a member of the service group puts where the guardian writes a service's
// output, status or lock, or reads its update (the run folder and the program folder
// are group-writable): the service is started again as usual, the guardian stops
// within its bound, nothing is followed or blocks, and whatever was planted is left
// as it was (a link, FIFO or the like at a status or lock file's place is replaced; a
// folder at a status file's place is moved aside whole).
#include <signal.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>

#include "platform/service/ProcessInfo.h"

#include "tests/guardian/GuardianFixture.h"

namespace vexa::test {

namespace {

using platform::ServiceState;

// The kinds fall into groups by the moment they are planted: the ones at the update file before
// the guardian starts, the rest while the service already runs. The switches over this type have
// default branches, so the compiler does not point out a new enumerator that lacks a case: one
// without a planting case would run with nothing in the way and could pass. It also needs a line
// in the parameter lists at the end.
enum class Obstacle {
    FifoAtStderr,
    LinkAtStderr,
    FolderAtStderr,
    LinkedOutputFolder,
    FileAsOutputFolder,
    FifoAtUpdate,
    LinkAtUpdate,
    FolderAtUpdate,
    FifoAtStatus,
    LinkAtStatus,
    FolderAtStatus,
    FifoAtStatusLock,
    LinkAtStatusLock,
    FolderAtStatusLock,
    FifoAtLifetimeLock,
    LinkAtLifetimeLock,
    FolderAtLifetimeLock,
};

// `name` becomes the last part of the test's name through the lambdas at the end, so it must be
// unique within a list and made of letters, digits and underscores, as GoogleTest demands.
struct ObstacleCase {
    const char* name;
    Obstacle obstacle;
};

// Replaces what the file held. The stream is a temporary, so it is flushed and closed at the end
// of the statement and the text is on disk before the caller goes on.
void writeText(const std::filesystem::path& file, const std::string& text) {
    std::ofstream(file, std::ios::binary) << text;
}

// A lock of the service whose status file is `status`, in the lock folder beside it:
// "<NAME>.status.lock" or "<NAME>.lifetime.lock".
std::filesystem::path lockOf(const std::filesystem::path& status, const char* kind) {
    // For "run/SVC_OB.status" and ".lifetime.lock" the last 7 of 13 characters are cut, which
    // leaves "SVC_OB" and gives "run/locks/SVC_OB.lifetime.lock". The file name must end with
    // ".status"; nothing here checks that.
    const std::string file = status.filename().string();
    return status.parent_path() / "locks" / (file.substr(0, file.size() - std::string(".status").size()) + kind);
}

// Plants the obstacle at a status file (`file`) or its locks.
void plantAtStatus(Obstacle obstacle, const std::filesystem::path& status, const std::filesystem::path& linkTarget,
                   const std::filesystem::path& danglingTarget) {
    const auto lock = lockOf(status, ".status.lock");
    const auto lifetime = lockOf(status, ".lifetime.lock");
    // Takes the errors of the removals so that they do not throw. It need not be looked at: if
    // something is still at the place, mkfifo fails with EEXIST, and creating the link or the
    // folder fails as well.
    std::error_code ec;
    switch (obstacle) {
        case Obstacle::FifoAtStatus:
            std::filesystem::remove(status, ec);
            // A failing ASSERT leaves just this function, which must return void for it; the
            // calling test carries on after the call.
            ASSERT_EQ(::mkfifo(status.c_str(), 0660), 0);
            break;
        case Obstacle::LinkAtStatus:
            std::filesystem::remove(status, ec);
            // This target exists with known text, unlike the dangling one used for the locks, so a
            // write through the link shows as changed text when expectStatusObstacleHandled reads
            // it back.
            std::filesystem::create_symlink(linkTarget, status);
            break;
        case Obstacle::FolderAtStatus:
            std::filesystem::remove(status, ec);
            // The inner folder keeps the planted one from being empty: a plain remove cannot
            // delete it and a rename cannot put a file over it. It also proves later that the
            // folder was kept with its content.
            std::filesystem::create_directories(status / "inside");
            break;
        case Obstacle::FifoAtStatusLock:
            std::filesystem::remove(lock, ec);
            ASSERT_EQ(::mkfifo(lock.c_str(), 0660), 0);
            break;
        // A lock made through it would leave an empty file at its target.
        case Obstacle::LinkAtStatusLock:
            std::filesystem::remove(lock, ec);
            std::filesystem::create_symlink(danglingTarget, lock);
            break;
        case Obstacle::FolderAtStatusLock:
            std::filesystem::remove(lock, ec);
            std::filesystem::create_directories(lock / "inside");
            break;
        // The running service holds its lock on the file taken away; its next start
        // meets these.
        case Obstacle::FifoAtLifetimeLock:
            std::filesystem::remove(lifetime, ec);
            ASSERT_EQ(::mkfifo(lifetime.c_str(), 0660), 0);
            break;
        case Obstacle::LinkAtLifetimeLock:
            std::filesystem::remove(lifetime, ec);
            std::filesystem::create_symlink(danglingTarget, lifetime);
            break;
        case Obstacle::FolderAtLifetimeLock:
            std::filesystem::remove(lifetime, ec);
            std::filesystem::create_directories(lifetime / "inside");
            break;
        // The update obstacles arrive here too, through the default branch of the test's second
        // switch. They were planted before the guardian's start, so nothing is left to do.
        default: break;
    }
}

// The folders moved aside from a status file's or lock's place.
std::vector<std::filesystem::path> movedAside(const std::filesystem::path& status) {
    // Works for a lock as well, whatever the parameter's name says: given
    // "locks/SVC_OB.lifetime.lock" it searches "locks" for names that begin with
    // "SVC_OB.lifetime.lock.folder-". The directory is listed in no fixed order, so callers first
    // make sure that there is exactly one match.
    std::vector<std::filesystem::path> found;
    const std::string prefix = status.filename().string() + ".folder-";
    for (const auto& e : std::filesystem::directory_iterator(status.parent_path()))
        if (e.path().filename().string().starts_with(prefix)) found.push_back(e.path());
    return found;
}

// What the warnings about a status obstacle say and where the obstacle is afterwards.
void expectStatusObstacleHandled(Obstacle obstacle, const std::string& name,
                                 const std::filesystem::path& status, const std::filesystem::path& linkTarget,
                                 const std::filesystem::path& danglingTarget, const std::string& eventLog,
                                 const std::function<int(const std::string&)>& count) {
    const std::string lock = lockOf(status, ".status.lock").string();
    const auto lifetime = lockOf(status, ".lifetime.lock");
    const std::string unreadable = "The status of " + name + " cannot be read: " + status.string();
    // Covers the FIFO and the link at the status lock, both of which must be reported exactly
    // once: after the replacement a regular file is there, and later uses of the lock have nothing
    // to report.
    auto lockReplaced = [&](const char* kind) {
        return "The status lock of " + name + ": " + lock + " was " + kind + "; a new lock file took its place";
    };
    switch (obstacle) {
        case Obstacle::FifoAtStatus:
            // At least one entry, not exactly one: the status may be read more than once before a
            // new one is written over the obstacle, and the test leaves that number open.
            EXPECT_GE(count(unreadable + " is a FIFO; it reads as no status"), 1) << eventLog;
            break;
        case Obstacle::LinkAtStatus:
            EXPECT_GE(count(unreadable + " is a link; it reads as no status"), 1) << eventLog;
            EXPECT_EQ(readFile(linkTarget), "untouched\n");
            break;
        case Obstacle::FolderAtStatus: {
            EXPECT_GE(count(unreadable + " is a folder; it reads as no status"), 1) << eventLog;
            const auto aside = movedAside(status);
            // Guards the front() calls below. Exactly one also means that the folder was moved a
            // single time, however many status writes followed.
            ASSERT_EQ(aside.size(), 1u) << eventLog;
            EXPECT_TRUE(std::filesystem::is_directory(aside.front() / "inside"));
            EXPECT_EQ(count(status.string() + " was a folder; it was moved to " + aside.front().string() +
                            " so that the status of " + name + " can be written"), 1) << eventLog;
            break;
        }
        case Obstacle::FifoAtStatusLock:
            EXPECT_EQ(count(lockReplaced("a FIFO")), 1) << eventLog;
            // symlink_status looks at the entry itself. Calling is_regular_file on the path would
            // follow a link and accept one that points to a regular file, so a link left in place
            // would go unnoticed.
            EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(lock)));
            break;
        case Obstacle::LinkAtStatusLock:
            EXPECT_EQ(count(lockReplaced("a link")), 1) << eventLog;
            EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(lock)));
            // Nothing existed at this path when the link was planted, so opening the lock through
            // the link with permission to create would have made a file here.
            EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(danglingTarget)))
                << "a file was made at the link's target";
            break;
        case Obstacle::FolderAtStatusLock:
            // The one obstacle that is neither replaced nor moved: the folder stays at the lock's
            // path and is used as the lock, so its inner folder must still be found under the same
            // path. The message may come more than once.
            EXPECT_GE(count("The status lock of " + name + ": " + lock + " is a folder, which serves as the lock"), 1)
                << eventLog;
            EXPECT_TRUE(std::filesystem::is_directory(std::filesystem::path(lock) / "inside"));
            break;
        case Obstacle::FifoAtLifetimeLock:
        case Obstacle::LinkAtLifetimeLock: {
            // The two kinds share their checks. For the FIFO the look at the dangling target holds
            // trivially, since no link to it was planted.
            const char* kind = obstacle == Obstacle::FifoAtLifetimeLock ? "a FIFO" : "a link";
            EXPECT_EQ(count("The lifetime lock of " + name + ": " + lifetime.string() + " was " + kind +
                            "; a new lock file took its place"), 1) << eventLog;
            EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(lifetime)));
            EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(danglingTarget)))
                << "a file was made at the link's target";
            break;
        }
        case Obstacle::FolderAtLifetimeLock: {
            // Called with the lock's path and not the status file's, so the search runs in the
            // lock folder. Unlike the folder at the status lock, this one must make room for a
            // regular lock file.
            const auto aside = movedAside(lifetime);
            ASSERT_EQ(aside.size(), 1u) << eventLog;
            EXPECT_TRUE(std::filesystem::is_directory(aside.front() / "inside"));
            EXPECT_EQ(count(lifetime.string() + " was a folder; it was moved to " + aside.front().string() +
                            " so that the lifetime lock of " + name + " can be made"), 1) << eventLog;
            EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(lifetime)));
            break;
        }
        default: break;
    }
    // The status is written anew in any case.
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(status)));
}

// GuardianTest already is a test fixture, so the parameter comes in through WithParamInterface;
// TestWithParam would bring a second Test base. There are two classes because a value list applies
// to each test of its suite, and the two tests take different lists.
class GuardianObstacleTest : public GuardianTest, public ::testing::WithParamInterface<ObstacleCase> {};
class GuardianOwnStatusObstacleTest : public GuardianTest, public ::testing::WithParamInterface<ObstacleCase> {};

}  // namespace

// Starts the service, puts the obstacle in place, kills the service twice and then stops the
// guardian, looking at files and log entries only after that stop. The order matters: an update is
// read before a start and so has to be planted first, while the other obstacles are put in place
// of files in use, so that the next end and the next start meet them.
TEST_P(GuardianObstacleTest, ServiceRestartsAndNothingPlantedIsFollowedOrRemoved) {
    const Obstacle obstacle = GetParam().obstacle;
    const auto bin = sandbox.root() / "bin";
    const auto program = bin / "ob_svc";
    const auto update = bin / "ob_svc.upd";
    const auto output = sandbox.runDir() / "output";
    const auto stderrFile = output / "SVC_OB.stderr";
    const auto status = sandbox.runDir() / "SVC_OB.status";
    const auto outside = sandbox.root() / "outside";
    const auto target = outside / "target.txt";
    std::filesystem::create_directories(bin);
    std::filesystem::create_directories(outside);
    std::filesystem::copy_file(VEXA_TEST_SERVICE_PROGRAM, program);
    std::filesystem::permissions(program, std::filesystem::perms(0750));
    // Together with the copy of the second build below, this is all that `outside` holds. Both are
    // compared again after the stop, and the entries of the folder are counted.
    writeText(target, "untouched\n");
    const auto newBuild = outside / "ob_svc_v2";
    std::filesystem::copy_file(VEXA_TEST_SERVICE_V2_PROGRAM, newBuild);
    installService("Svc_Ob", "", program.string());
    registerService("Svc_Ob", 1);
    installReferenceService();

    switch (obstacle) {
        // Opening a FIFO for reading blocks until a writer comes, and none ever does here. A
        // guardian that opened it plainly would hang before the first start, and the wait for
        // Running below would fail.
        case Obstacle::FifoAtUpdate: ASSERT_EQ(::mkfifo(update.c_str(), 0660), 0); break;
        // Through a link to a regular file the update is read, and its version decides.
        case Obstacle::LinkAtUpdate: std::filesystem::create_symlink(newBuild, update); break;
        case Obstacle::FolderAtUpdate: std::filesystem::create_directories(update / "inside"); break;
        default: break;
    }
    startGuardian();
    ASSERT_TRUE(waitForState("Svc_Ob", ServiceState::Running)) << sandbox.eventLog();
    ASSERT_TRUE(waitForState(ReferenceService, ServiceState::Running)) << sandbox.eventLog();
    // Read before anything is put in the status file's place.
    const auto running = serviceProcess("Svc_Ob");
    switch (obstacle) {
        case Obstacle::FifoAtStderr:
            // The name has to be free for mkfifo. The running service keeps writing to the file it
            // has open, which no longer has a name, so at its end the guardian finds just the
            // obstacle at this path.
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
            // The link leads to `outside`, so output files written through it would turn up there
            // and raise the count of entries checked after the stop.
            std::filesystem::remove_all(output);
            std::filesystem::create_directory_symlink(outside, output);
            break;
        case Obstacle::FileAsOutputFolder:
            std::filesystem::remove_all(output);
            writeText(output, "a file\n");
            break;
        // `update` serves as the dangling target: in the status and lock cases nothing was put at
        // that path, so a file found there later can only have been made through the link.
        default: plantAtStatus(obstacle, status, target, update); break;
    }

    // Two ends and two new starts: each start gets past whatever is in the way, as quick
    // as the reference's start with nothing in its way (see restartBound).
    std::chrono::milliseconds slowestReference{};
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const auto reference = restartAfterKill(ReferenceService);
        ASSERT_TRUE(reference) << "the reference not started again\n" << sandbox.eventLog();
        // Starts at zero, so the first round's time is taken in any case. With rounds of 900 and
        // 1400 ms the bound for the stop is computed from 1400 ms, the worse sign of a loaded
        // machine.
        slowestReference = std::max(slowestReference, *reference);
        // In the first round the status file may be the obstacle, so the process to kill comes
        // from the identity read earlier. By the second round the new start has written its status
        // again, and an empty identity is passed.
        const auto took = restartAfterKill("Svc_Ob", round == 0 ? running : platform::ProcessIdentity{});
        ASSERT_TRUE(took) << "not started again\n" << sandbox.eventLog();
        EXPECT_LT(*took, restartBound(*reference))
            << "the reference took " << reference->count() << " ms\n" << sandbox.eventLog();
    }
    const auto t0 = std::chrono::steady_clock::now();
    // The wait is far longer than the bound checked next, so a slow stop fails on its measured
    // time, and only one that does not end within a minute ends the test here.
    ASSERT_EQ(stopGuardian(60s), 0) << "the guardian did not stop";
    EXPECT_LT(std::chrono::steady_clock::now() - t0, loadedBound(5000ms, slowestReference));
    EXPECT_EQ(serviceState("Svc_Ob"), ServiceState::Stopped);

    // Nothing reached through a link was written to.
    EXPECT_EQ(readFile(target), "untouched\n");
    EXPECT_EQ(readFile(newBuild), readFile(VEXA_TEST_SERVICE_V2_PROGRAM));
    int outsideFiles = 0;
    for ([[maybe_unused]] const auto& f : std::filesystem::directory_iterator(outside)) ++outsideFiles;
    // The text file and the second build. A third entry would be something written through a
    // planted link, such as an output file of the service.
    EXPECT_EQ(outsideFiles, 2);

    // Keeps the order of the log, so comparing the whole list checks number, text and order in one
    // go. Two entries are expected from the two kills; the end caused by stopping the guardian
    // must not add a third.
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
            // The two ends differ. At the first, the FIFO lies where the output should be, so
            // nothing could be kept. The start after it puts a regular file there, and at the
            // second end that file is found empty.
            EXPECT_EQ(ends(), (std::vector<std::string>{unkept(stderrFile.string() + " is not a regular file"), nothing}));
            EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(stderrFile)));
            break;
        case Obstacle::LinkAtStderr:
            EXPECT_EQ(ends(), (std::vector<std::string>{unkept(stderrFile.string() + " is a link"), nothing}));
            EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(stderrFile)));
            break;
        case Obstacle::FolderAtStderr: {
            const std::string why = stderrFile.string() + " is a folder";
            // A folder is not cleared away for the output, so the new start meets it again and
            // both ends give the same reason.
            EXPECT_EQ(ends(), (std::vector<std::string>{unkept(why), unkept(why)}));
            EXPECT_TRUE(std::filesystem::is_directory(stderrFile / "inside"));
            // Two starts ran into the folder, yet the warning is expected once: the same reason is
            // not told again at each restart.
            EXPECT_EQ(count(goesNowhere("stderr", why)), 1) << sandbox.eventLog();
            break;
        }
        case Obstacle::LinkedOutputFolder: {
            const std::string why = output.string() + " is a link";
            EXPECT_EQ(ends(), (std::vector<std::string>{unkept(why), unkept(why)}));
            EXPECT_TRUE(std::filesystem::is_symlink(output));
            // With the whole folder unusable both streams lose their file, so stdout has its own
            // entry here, which the folder at the stderr file's place does not call for.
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
            // The update was in place before the first start, so three starts met it, the first
            // and the two after the kills, and it is still reported once.
            EXPECT_EQ(count(updateSkipped), 1) << sandbox.eventLog();
            EXPECT_EQ(readFile(program), readFile(VEXA_TEST_SERVICE_PROGRAM));
            break;
        case Obstacle::LinkAtUpdate:
            EXPECT_GE(count("Svc_Ob running build 2"), 1) << sandbox.eventLog();
            // The program received the content of the linked build, while the link itself stays
            // where it was.
            EXPECT_EQ(readFile(program), readFile(VEXA_TEST_SERVICE_V2_PROGRAM));
            EXPECT_TRUE(std::filesystem::is_symlink(update));
            break;
        case Obstacle::FolderAtUpdate:
            EXPECT_EQ(count(updateSkipped), 1) << sandbox.eventLog();
            EXPECT_TRUE(std::filesystem::is_directory(update / "inside"));
            EXPECT_EQ(readFile(program), readFile(VEXA_TEST_SERVICE_PROGRAM));
            break;
        default:
            // Both ends are told: the start knew its process, whatever the status said.
            EXPECT_EQ(ends(), (std::vector<std::string>{nothing, nothing})) << sandbox.eventLog();
            // The helper is a free function and cannot reach the fixture's count, so it is handed
            // over in a lambda. `update` is passed again as the dangling target, matching the call
            // of plantAtStatus.
            expectStatusObstacleHandled(obstacle, "Svc_Ob", status, target, update, sandbox.eventLog(),
                                        [&](const std::string& m) { return count(m); });
            break;
    }
}

// The guardian's own status file and its lock, as /STOP and the guardian's reports use
// them: /STOP returns and the guardian stops within its bound, its service is stopped,
// nothing planted is followed.
TEST_P(GuardianOwnStatusObstacleTest, StopReturnsAndTheGuardianStops) {
    const Obstacle obstacle = GetParam().obstacle;
    const auto status = sandbox.runDir() / "VEXA_SERVICES_GUARDIAN.status";
    const auto outside = sandbox.root() / "outside";
    const auto target = outside / "target.txt";
    const auto dangling = outside / "made-by-a-lock";
    std::filesystem::create_directories(outside);
    writeText(target, "untouched\n");
    installService("Svc_Own");
    registerService("Svc_Own", 1);
    // Here the guardian is installed and started as a service itself, so that it has a status file
    // and locks of its own to plant at.
    ASSERT_EQ(runGuardian({"/INSTALL", "/SILENT"}).exitCode, 0);
    ASSERT_EQ(runGuardian({"/START"}).exitCode, 0);
    ASSERT_TRUE(waitForState(Guardian, ServiceState::Running));
    ASSERT_TRUE(waitForState("Svc_Own", ServiceState::Running));
    // Must be read before the planting: afterwards the status file may be a FIFO, a link or a
    // folder, and the identity is needed for the checks and the cleanup below.
    const auto guardianProcess = serviceProcess(Guardian);
    // The guardian was started through /START and is not held as a child of the test, so it would
    // outlive a test that ends early. The destructor runs on each way out of the test once the
    // identity is known.
    struct EndGuardian {
        platform::ProcessIdentity process;
        ~EndGuardian() { platform::TerminateVerified(process); }
    } endGuardian{guardianProcess};

    plantAtStatus(obstacle, status, target, dangling);
    const auto t0 = std::chrono::steady_clock::now();
    const auto stop = runGuardian({"/STOP"});
    // A /STOP held up by what is planted would wait until the run is killed (30 s).
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 20000ms) << "/STOP took too long";
    // Without a readable status the guardian's lifetime lock still names it: /STOP
    // stops it, and never reports success while it runs.
    EXPECT_EQ(stop.exitCode, 0) << stop.output << sandbox.eventLog();
    // Checked at once and without waiting, since a /STOP that returns 0 promises that the process
    // is already gone. The longer wait below covers the case where /STOP failed but the guardian
    // still ends.
    if (stop.exitCode == 0) {
        EXPECT_FALSE(platform::ProcessMatches(guardianProcess)) << "success without a stop";
    }
    EXPECT_TRUE(waitUntil([&] { return !platform::ProcessMatches(guardianProcess); }, 30s))
        << "the guardian did not stop\n" << sandbox.eventLog();
    EXPECT_EQ(serviceState("Svc_Own"), ServiceState::Stopped);
    EXPECT_EQ(count("Svc_Own stopped"), 1) << sandbox.eventLog();
    EXPECT_EQ(count("VEXA_Services_Guardian stop"), 1);
    // Comes after the stop, so that the status writes made on the way down have already met the
    // obstacle.
    expectStatusObstacleHandled(obstacle, Guardian, status, target, dangling, sandbox.eventLog(),
                                [&](const std::string& m) { return count(m); });
}

// An enumerator missing from this list is never run. The lambda turns the case's name into the end
// of the test's name, as in "Planted/GuardianObstacleTest.<test>/FifoAtStderr", by which a single
// case can be filtered.
INSTANTIATE_TEST_SUITE_P(
    Planted, GuardianObstacleTest,
    ::testing::Values(ObstacleCase{"FifoAtStderr", Obstacle::FifoAtStderr},
                      ObstacleCase{"LinkAtStderr", Obstacle::LinkAtStderr},
                      ObstacleCase{"FolderAtStderr", Obstacle::FolderAtStderr},
                      ObstacleCase{"LinkedOutputFolder", Obstacle::LinkedOutputFolder},
                      ObstacleCase{"FileAsOutputFolder", Obstacle::FileAsOutputFolder},
                      ObstacleCase{"FifoAtUpdate", Obstacle::FifoAtUpdate},
                      ObstacleCase{"LinkAtUpdate", Obstacle::LinkAtUpdate},
                      ObstacleCase{"FolderAtUpdate", Obstacle::FolderAtUpdate},
                      ObstacleCase{"FifoAtStatus", Obstacle::FifoAtStatus},
                      ObstacleCase{"LinkAtStatus", Obstacle::LinkAtStatus},
                      ObstacleCase{"FolderAtStatus", Obstacle::FolderAtStatus},
                      ObstacleCase{"FifoAtStatusLock", Obstacle::FifoAtStatusLock},
                      ObstacleCase{"LinkAtStatusLock", Obstacle::LinkAtStatusLock},
                      ObstacleCase{"FolderAtStatusLock", Obstacle::FolderAtStatusLock},
                      ObstacleCase{"FifoAtLifetimeLock", Obstacle::FifoAtLifetimeLock},
                      ObstacleCase{"LinkAtLifetimeLock", Obstacle::LinkAtLifetimeLock},
                      ObstacleCase{"FolderAtLifetimeLock", Obstacle::FolderAtLifetimeLock}),
    [](const ::testing::TestParamInfo<ObstacleCase>& info) { return std::string(info.param.name); });

// The lifetime lock cases are left out: such an obstacle is met at the next start, and this test
// starts the guardian just once, before planting. The output and update cases concern a monitored
// service and not the guardian's own files.
INSTANTIATE_TEST_SUITE_P(
    Planted, GuardianOwnStatusObstacleTest,
    ::testing::Values(ObstacleCase{"FifoAtStatus", Obstacle::FifoAtStatus},
                      ObstacleCase{"LinkAtStatus", Obstacle::LinkAtStatus},
                      ObstacleCase{"FolderAtStatus", Obstacle::FolderAtStatus},
                      ObstacleCase{"FifoAtStatusLock", Obstacle::FifoAtStatusLock},
                      ObstacleCase{"LinkAtStatusLock", Obstacle::LinkAtStatusLock},
                      ObstacleCase{"FolderAtStatusLock", Obstacle::FolderAtStatusLock}),
    [](const ::testing::TestParamInfo<ObstacleCase>& info) { return std::string(info.param.name); });

}  // namespace vexa::test
