#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "framework/shell/FileOperation.h"
#include "tests/support/TempDir.h"

// A folder moved to another file system while a writer works on its files: a file written
// to after its copy was taken stays in the source with what the writer put there, even when
// the writer keeps its size and sets its old times back.
namespace vexa {
namespace {

namespace fs = std::filesystem;
using test::readFile;
using test::TempDir;
using test::writeFile;

std::string bytesOf(std::size_t n, int seed) {
    std::string b(n, '\0');
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<char>((i * 17 + static_cast<std::size_t>(seed)) % 239);
    return b;
}

// Overwrites 16 bytes in the middle of the file and puts its access and modification
// times back as they were.
void rewriteInPlace(const fs::path& aFile) {
    struct stat before;
    ASSERT_EQ(::stat(aFile.c_str(), &before), 0);
    const int fd = ::open(aFile.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const std::string fresh(16, 'N');
    EXPECT_EQ(::pwrite(fd, fresh.data(), fresh.size(), 1000), 16);
    ::close(fd);
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, aFile.c_str(), times, 0), 0);
    struct stat after;
    ASSERT_EQ(::stat(aFile.c_str(), &after), 0);
    ASSERT_EQ(after.st_size, before.st_size);  // nothing but the change time tells
    ASSERT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    ASSERT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
}

TEST(RewrittenSource, AFileWrittenToAfterItsCopyStaysInTheSourceWithItsNewBytes) {
    TempDir dir;
    struct stat here, shm;
    if (::stat(dir.path().c_str(), &here) != 0 || ::stat("/dev/shm", &shm) != 0 || here.st_dev == shm.st_dev ||
        ::access("/dev/shm", W_OK) != 0)
        GTEST_SKIP() << "no second file system at /dev/shm to move to";
    struct Row {
        const char* what;
        std::vector<std::string> links;  // names of one file in the moved folder
        bool rewrite;                    // rewritten once the copies of all its names are taken
    } rows[] = {
        {"two hard links", {"a", "b"}, false},
        {"rewritten in place, old times set back", {"a"}, true},
        {"rewritten through one of two hard links", {"a", "b"}, true},
    };
    int rowNumber = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const fs::path source = dir / ("src" + std::to_string(++rowNumber)) / "docs";
        const fs::path other = fs::path("/dev/shm") / ("vexa-rewrite-" + std::to_string(::getpid()) + "-" +
                                                       std::to_string(rowNumber));
        struct Cleanup {
            fs::path p;
            ~Cleanup() {
                std::error_code ec;
                fs::remove_all(p, ec);
            }
        } cleanup{other};
        const std::string original = bytesOf(4096, rowNumber), kept = bytesOf(300, 99);
        writeFile(source / row.links.front(), original);
        for (std::size_t i = 1; i < row.links.size(); ++i)
            fs::create_hard_link(source / row.links.front(), source / row.links[i]);
        writeFile(source / "keep.txt", kept);
        std::string rewritten = original;
        rewritten.replace(1000, 16, std::string(16, 'N'));

        Tvx_FileOperation op;
        std::vector<HResult> errors;
        op.OnError = [&](Tvx_FileOperation&, HResult code) { errors.push_back(code); };
        // The writer comes in once the copy of the last of its names has arrived.
        std::size_t copied = 0;
        bool written = false;
        op.OnProgress = [&](Tvx_FileOperation&, std::int32_t, std::int32_t, const Ivx_FileOperationProgressInfo& info) {
            if (!row.rewrite || written || !info || !info->Source) return;
            for (const auto& name : row.links)
                if (info->Source->Name == name && ++copied == row.links.size()) {
                    rewriteInPlace(source / row.links.front());
                    written = true;
                }
        };
        op.Operations().AddMoveOperation(source.string(), (other / "docs").string());
        const bool result = op.Execute();
        EXPECT_TRUE(errors.empty());
        EXPECT_EQ(written, row.rewrite);

        EXPECT_EQ(readFile(other / "docs/keep.txt"), kept);
        EXPECT_FALSE(fs::exists(source / "keep.txt"));
        for (const auto& name : row.links) {
            SCOPED_TRACE(name);
            EXPECT_TRUE(readFile(other / "docs" / name) == original);  // the copy taken before the writer
            if (row.rewrite) {
                EXPECT_TRUE(readFile(source / name) == rewritten) << "the writer's bytes are lost";
            } else {
                EXPECT_FALSE(fs::exists(source / name));
            }
        }
        if (!row.rewrite) {
            EXPECT_TRUE(result);
            EXPECT_FALSE(fs::exists(source));
        }
    }
}

}  // namespace
}  // namespace vexa
