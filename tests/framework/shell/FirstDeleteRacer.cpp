#include "tests/framework/shell/FirstDeleteRacer.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

#include "tests/support/TempDir.h"
#include "tests/support/WaitUntil.h"

namespace vexa::test {

namespace {

namespace fs = std::filesystem;

constexpr const char* kChange = "VEXA_TEST_RACE_CHANGE";
constexpr const char* kWatched = "VEXA_TEST_RACE_WATCHED";
constexpr const char* kSwapped = "VEXA_TEST_RACE_SWAPPED";
constexpr const char* kOutside = "VEXA_TEST_RACE_OUTSIDE";
constexpr const char* kTree = "VEXA_TEST_RACE_TREE";
constexpr const char* kWork = "VEXA_TEST_RACE_WORK";

std::string variable(const char* aName) {
    const char* value = std::getenv(aName);
    return value ? value : "";
}

// The names in a folder in listing order (the order the batch took them in).
std::vector<std::string> listed(const fs::path& aFolder, std::vector<std::string>& aFolders) {
    std::vector<std::string> files;
    DIR* dir = ::opendir(aFolder.c_str());
    if (!dir) return files;
    while (const dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        if (name == "." || name == ".." || name.rfind(".race-", 0) == 0) continue;
        struct stat st;
        if (::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISDIR(st.st_mode)) aFolders.push_back(name);
        else if (S_ISREG(st.st_mode)) files.push_back(name);
    }
    ::closedir(dir);
    return files;
}

// Changes every file of aFolder (and below) against the listing order, so the batch, going
// with it, crosses the racer once per folder: only the file written just before the first
// one found gone (or the folder's last one, when none was gone) may have been written
// between the batch's look and its removal.
void changeFiles(RaceChange aChange, const fs::path& aTree, const fs::path& aFolder, std::ofstream& aReport) {
    std::vector<std::string> folders;
    std::vector<std::string> files = listed(aFolder, folders);
    std::reverse(files.begin(), files.end());
    std::string previous;
    bool crossed = false;
    for (const auto& name : files) {
        const fs::path file = aFolder / name;
        const std::string relative = file.lexically_relative(aTree).string();
        bool written = false, unsure = false;
        if (aChange == RaceChange::Append) {
            const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
            if (fd >= 0) {
                written = ::write(fd, kRacerBytes, std::strlen(kRacerBytes)) > 0;
                struct stat st;
                unsure = ::fstat(fd, &st) == 0 && st.st_nlink == 0;  // removed while written
                ::close(fd);
            }
        } else {
            struct stat st;
            if (::lstat(file.c_str(), &st) == 0) {
                const fs::path temporary = aFolder / (".race-" + name);
                const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
                if (fd >= 0) {
                    written = ::write(fd, kRacerBytes, std::strlen(kRacerBytes)) > 0;
                    ::close(fd);
                    written = written && ::rename(temporary.c_str(), file.c_str()) == 0;
                }
            }
        }
        if (!written && !crossed) {
            crossed = true;  // the batch is past here
            if (!previous.empty()) aReport << "crossed " << previous << "\n";
        }
        if (written) aReport << (unsure ? "crossed " : "written ") << relative << "\n";
        previous = relative;
    }
    // No file found gone: the batch may have met the racer at the folder's last file, taken
    // between its look and its removal just as at any other crossing.
    if (!crossed && !previous.empty()) aReport << "crossed " << previous << "\n";
    for (const auto& folder : folders) changeFiles(aChange, aTree, aFolder / folder, aReport);
}

}  // namespace

FirstDeleteRacer::FirstDeleteRacer(const UnprivilegedUser& aUser, RaceChange aChange, const RacePlaces& aPlaces)
    : places_(aPlaces) {
    ::setenv(kChange, std::to_string(static_cast<int>(aChange)).c_str(), 1);
    ::setenv(kWatched, aPlaces.watched.c_str(), 1);
    ::setenv(kSwapped, aPlaces.swapped.c_str(), 1);
    ::setenv(kOutside, aPlaces.outside.c_str(), 1);
    ::setenv(kTree, aPlaces.tree.c_str(), 1);
    ::setenv(kWork, aPlaces.work.c_str(), 1);
    child_ = std::make_unique<UnprivilegedChild>(aUser, (aPlaces.work / "log").string());
    for (const char* name : {kChange, kWatched, kSwapped, kOutside, kTree, kWork}) ::unsetenv(name);
    // Bounded by what a loaded machine needs to start a test program.
    const bool watching = waitUntil([&] { return fs::exists(aPlaces.work / "ready") || !child_->process().running(); },
                                    std::chrono::seconds(120));
    EXPECT_TRUE(watching && fs::exists(aPlaces.work / "ready")) << readFile(aPlaces.work / "log");
}

FirstDeleteRacer::~FirstDeleteRacer() = default;

void GiveTree(const fs::path& aRoot, const UnprivilegedUser& aUser) {
    ASSERT_EQ(::lchown(aRoot.c_str(), aUser.uid, aUser.gid), 0);
    for (const auto& e : fs::recursive_directory_iterator(aRoot))
        ASSERT_EQ(::lchown(e.path().c_str(), aUser.uid, aUser.gid), 0);
}

FirstDeleteRacer::Outcome FirstDeleteRacer::Finish() {
    Outcome outcome;
    const ExitStatus code = child_->process().wait(std::chrono::seconds(120));
    outcome.log = readFile(places_.work / "log");
    EXPECT_EQ(code, 0) << outcome.log;
    outcome.acted = fs::exists(places_.work / "acted");
    std::ifstream report(places_.work / "report");
    for (std::string word, name; report >> word && std::getline(report >> std::ws, name);)
        (word == "written" ? outcome.written : outcome.crossed).insert(name);
    for (const auto& name : outcome.crossed) outcome.written.erase(name);
    return outcome;
}

void RaceAsChild() {
    const auto change = static_cast<RaceChange>(std::atoi(variable(kChange).c_str()));
    const fs::path work = variable(kWork);
    const int watch = ::inotify_init1(IN_CLOEXEC);
    ASSERT_GE(watch, 0) << std::strerror(errno);
    ASSERT_GE(::inotify_add_watch(watch, variable(kWatched).c_str(), IN_DELETE), 0) << std::strerror(errno);
    writeFile(work / "ready", "");
    pollfd waiting{watch, POLLIN, 0};
    // Bounded: the batch that deletes starts right after the ready file shows.
    ASSERT_EQ(::poll(&waiting, 1, 120000), 1) << "no deletion seen";
    switch (change) {
        case RaceChange::None:
            break;
        case RaceChange::SwapForLink: {
            const std::string swapped = variable(kSwapped);
            if (::rename(swapped.c_str(), (swapped + ".away").c_str()) != 0) {
                ASSERT_EQ(errno, ENOENT) << std::strerror(errno);
                return;  // the batch was faster: the folder is gone already
            }
            ASSERT_EQ(::symlink(variable(kOutside).c_str(), swapped.c_str()), 0) << std::strerror(errno);
            break;
        }
        case RaceChange::MoveOut: {
            const fs::path moved = variable(kSwapped);
            if (::rename(moved.c_str(), (fs::path(variable(kOutside)) / "moved").c_str()) != 0) {
                ASSERT_EQ(errno, ENOENT) << std::strerror(errno);
                return;  // the batch was faster: the folder is gone already
            }
            break;
        }
        case RaceChange::Append:
        case RaceChange::ReplaceByRename: {
            std::ofstream report(work / "report");
            changeFiles(change, variable(kTree), variable(kTree), report);
            break;
        }
    }
    writeFile(work / "acted", "");
    ::close(watch);
}

}  // namespace vexa::test
