#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "framework/shell/FileOperation.h"
#include "framework/shell/HeldFolder.h"
#include "tests/support/TempDir.h"

// A tree nested deeper than the process may open files: a delete, a removal of a
// temporary tree and a move to another file system hold a bounded number of folders.
namespace vexa {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

constexpr int kDepth = 1200;
constexpr rlim_t kFileLimit = 256;

// Opens aName in aAt (a folder) and closes aAt: one descriptor at a time, and no path
// that outgrows what the system takes.
int stepInto(int aAt, const char* aName) {
    const int next = ::openat(aAt, aName, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    ::close(aAt);
    return next;
}

// aTop (made) holds a file "f" and a folder aName, which holds the same, aDepth levels down;
// each file holds its level.
void buildDeep(const fs::path& aTop, const std::string& aName, int aDepth) {
    fs::create_directories(aTop);
    int at = ::open(aTop.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    for (int level = 0; level <= aDepth && at >= 0; ++level) {
        const int file = ::openat(at, "f", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        ASSERT_GE(file, 0);
        const std::string bytes = std::to_string(level);
        ASSERT_EQ(::write(file, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        ::close(file);
        if (level == aDepth) break;
        ASSERT_EQ(::mkdirat(at, aName.c_str(), 0755), 0);
        at = stepInto(at, aName.c_str());
    }
    ASSERT_GE(at, 0);
    ::close(at);
}

// The number of levels below aTop, from the top, whose file holds its level.
int wholeLevels(const fs::path& aTop, const std::string& aName) {
    int at = ::open(aTop.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    int level = 0;
    for (; at >= 0; ++level) {
        char bytes[16] = {};
        const int file = ::openat(at, "f", O_RDONLY | O_CLOEXEC);
        const ssize_t n = file >= 0 ? ::read(file, bytes, sizeof bytes - 1) : -1;
        if (file >= 0) ::close(file);
        if (n <= 0 || std::to_string(level) != std::string(bytes, static_cast<std::size_t>(n))) break;
        at = stepInto(at, aName.c_str());
    }
    if (at >= 0) ::close(at);
    return level;
}

// Runs aWork in a child whose open-file limit is kFileLimit; the child's exit code.
int withFewFiles(const std::function<bool()>& aWork) {
    const pid_t child = ::fork();
    if (child == 0) {
        rlimit files{};
        ::getrlimit(RLIMIT_NOFILE, &files);
        files.rlim_cur = kFileLimit;
        if (::setrlimit(RLIMIT_NOFILE, &files) != 0) ::_exit(3);
        ::_exit(aWork() ? 0 : 1);
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

enum class Way { Delete, RemoveTree, MoveToOtherVolume };

// Builds the tree, runs the way in a child with few open files, and checks that nothing
// is left in the source and, for a move, every level whole in the target.
void deepTreeGoes(Way aWay) {
    TempDir dir;
    const fs::path deep = dir / "src/deep";
    const fs::path other = fs::path("/dev/shm") / ("vexa-deep-" + std::to_string(::getpid()));
    if (aWay == Way::MoveToOtherVolume) {
        struct stat here, shm;
        if (::stat(dir.path().c_str(), &here) != 0 || ::stat("/dev/shm", &shm) != 0 || here.st_dev == shm.st_dev ||
            ::access("/dev/shm", W_OK) != 0)
            GTEST_SKIP() << "no second file system at /dev/shm";
        fs::create_directories(other);
    }
    // Whatever is left (paths too long for a path walk) goes by names, as it was made.
    struct RemoveLeftOvers {
        const fs::path& deep;
        const fs::path& other;
        ~RemoveLeftOvers() {
            try {
                filesteps::RemoveTree(deep.string());
                filesteps::RemoveTree(other.string());
            } catch (const filesteps::FileStepError&) {
            }
        }
    } removeLeftOvers{deep, other};
    // Delete and removal take names only: their paths may outgrow what the system takes.
    // A copy still goes by path, so the moved tree stays below that.
    const std::string name = aWay == Way::MoveToOtherVolume ? "d" : "a-folder-with-a-long-name";
    buildDeep(deep, name, kDepth);
    ASSERT_EQ(wholeLevels(deep, name), kDepth + 1);

    const int code = withFewFiles([&] {
        if (aWay == Way::RemoveTree) {
            try {
                filesteps::RemoveTree(deep.string());
                return true;
            } catch (const filesteps::FileStepError& e) {
                std::fprintf(stderr, "removal failed: %s\n", std::strerror(e.result & 0xFFFF));
                return false;
            }
        }
        Tvx_FileOperation op;
        op.OnError = [](Tvx_FileOperation&, HResult code) {
            std::fprintf(stderr, "batch failed: %s\n", std::strerror(code & 0xFFFF));
        };
        if (aWay == Way::Delete) op.Operations().AddDeleteOperation(deep.string());
        else op.Operations().AddMoveOperation(deep.string(), (other / "").string());
        return op.Execute();
    });
    EXPECT_EQ(code, 0);
    EXPECT_FALSE(fs::exists(fs::symlink_status(deep))) << "left in the source";
    if (aWay == Way::MoveToOtherVolume) {
        EXPECT_EQ(wholeLevels(other / "deep", name), kDepth + 1);
    }
}

TEST(DeepTree, IsDeletedWithFewOpenFiles) { deepTreeGoes(Way::Delete); }
TEST(DeepTree, IsRemovedAsATemporaryTreeWithFewOpenFiles) { deepTreeGoes(Way::RemoveTree); }
TEST(DeepTree, IsMovedToAnotherVolumeWithFewOpenFiles) { deepTreeGoes(Way::MoveToOtherVolume); }

}  // namespace
}  // namespace vexa
