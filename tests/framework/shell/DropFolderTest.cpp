/*
 * Runs one test body twice: first as root, which lays out the folders and sets their owners and
 * modes, then as the unprivileged owner, who carries out the operations. The two runs share only
 * the file system and two environment variables that name the roots on each volume, so these are
 * set before the second run starts. The owner checks each item by its exact name, since it can't
 * list the drop folder. Root lists that folder afterwards and so sees what the owner could not,
 * such as a temporary item left behind.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "framework/shell/FileOperation.h"
#include "framework/toolbox/Toolbox.h"
#include "tests/framework/shell/FirstDeleteRacer.h"
#include "tests/support/TempDir.h"
#include "tests/support/UnprivilegedRun.h"

// A drop folder: its owner may write and enter it but not list it. Every item in it that
// its owner names can be deleted, renamed and moved; only emptying a folder needs its
// listing.
namespace vexa {
namespace {

namespace fs = std::filesystem;
using test::readFile;
using test::TempDir;
using test::writeFile;

constexpr char kHereVariable[] = "VEXA_TEST_DROP_HERE";
constexpr char kOtherVariable[] = "VEXA_TEST_DROP_OTHER";

// Needs only search permission on the folders of the path, so it works in a folder that can't be
// listed. It looks at a link itself, so a dangling one is there. Each failure of lstat reads as
// absent, not only a missing name.
bool isThere(const fs::path& aPath) {
    struct stat st;
    return ::lstat(aPath.c_str(), &st) == 0;
}

// The handler keeps a pointer to this object, so a Batch has to stay where it was made: in a copy,
// the codes would still go to the first one's list.
struct Batch {
    Tvx_FileOperation op;
    std::vector<HResult> errors;
    explicit Batch(Tvx_FileOperationOptions aOptions = {}) {
        op.SetOptions(aOptions);
        op.OnError = [this](Tvx_FileOperation&, HResult code) { errors.push_back(code); };
    }
};

// The rows, as the drop folder's owner.
void runAsOwner() {
    // Both variables must be set, as a path can't be made from a null pointer; the test below sets
    // them before this run starts.
    const fs::path here = std::getenv(kHereVariable), other = std::getenv(kOtherVariable);
    const fs::path drop = here / "drop", out = here / "out";
    // The rows run in order in one drop folder, but each has items of its own, so a row that fails
    // does not spoil the next. After run, the paths in gone must be absent and those in there
    // present.
    struct Row {
        const char* what;
        std::function<bool()> run;
        std::vector<fs::path> gone;
        std::vector<fs::path> there;
    } rows[] = {
        {"delete a file, batch",
         [&] {
             Batch b;
             b.op.Operations().AddDeleteOperation((drop / "file-del").string());
             return b.op.Execute();
         },
         {drop / "file-del"},
         {}},
        {"delete a folder, batch",
         [&] {
             Batch b;
             b.op.Operations().AddDeleteOperation((drop / "sub-del").string());
             return b.op.Execute();
         },
         {drop / "sub-del"},
         {}},
        {"delete, SHDelete", [&] { return TToolbox::SHDelete((drop / "sh-del").string()); }, {drop / "sh-del"}, {}},
        {"rename, batch",
         [&] {
             Batch b;
             // The new name is given without a folder and lands beside the item, as drop/renamed.
             b.op.Operations().AddRenameOperation((drop / "ren").string(), "renamed");
             return b.op.Execute();
         },
         {drop / "ren"},
         {drop / "renamed"}},
        {"rename, SHRenameFile",
         [&] { return TToolbox::SHRenameFile((drop / "sh-ren").string(), (drop / "sh-renamed").string()); },
         {drop / "sh-ren"},
         {drop / "sh-renamed"}},
        {"move on one volume, batch",
         [&] {
             Batch b;
             // Appending "" ends the path in a slash, which names the folder to move into: the
             // item keeps its name and arrives as out/mv-same.
             b.op.Operations().AddMoveOperation((drop / "mv-same").string(), (out / "").string());
             return b.op.Execute();
         },
         {drop / "mv-same"},
         {out / "mv-same/a.txt", out / "mv-same/deeper/b.txt"}},
        {"move on one volume, SHMoveFile",
         [&] { return TToolbox::SHMoveFile((drop / "sh-mv-same").string(), (out / "").string()); },
         {drop / "sh-mv-same"},
         {out / "sh-mv-same"}},
        {"move to another volume, batch",
         [&] {
             Batch b;
             // A rename can't cross file systems, so this tree has to be copied and then removed
             // from the drop folder. The nested b.txt shows that the copy went below the first
             // level.
             b.op.Operations().AddMoveOperation((drop / "mv-other").string(), (other / "").string());
             return b.op.Execute();
         },
         {drop / "mv-other"},
         {other / "mv-other/a.txt", other / "mv-other/deeper/b.txt"}},
        {"move to another volume, SHMoveFile",
         [&] { return TToolbox::SHMoveFile((drop / "sh-mv-other").string(), (other / "").string()); },
         {drop / "sh-mv-other"},
         {other / "sh-mv-other"}},
        {"move into it from another volume, batch",
         [&] {
             Batch b;
             // The other direction: the drop folder is the target here, and making entries in it
             // takes write and search permission but no listing.
             b.op.Operations().AddMoveOperation((other / "incoming").string(), (drop / "").string());
             return b.op.Execute();
         },
         {other / "incoming"},
         {drop / "incoming/a.txt"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_TRUE(row.run());
        for (const auto& p : row.gone) EXPECT_FALSE(isThere(p)) << p;
        for (const auto& p : row.there) EXPECT_TRUE(isThere(p)) << p;
    }

    {
        SCOPED_TRACE("failed folder copy into it, from a source holding an entry that cannot be read");
        // The copy meets a file that this user may not read. The final name must then be absent;
        // whether a temporary one stayed can't be seen from here and is left to root's listing at
        // the end.
        Batch b({fofxEarlyFailure});
        b.op.Operations().AddCopyOperation((here / "copy-src").string(), (drop / "").string());
        EXPECT_FALSE(b.op.Execute());
        ASSERT_FALSE(b.errors.empty());
        EXPECT_EQ(b.errors.front(), HResultFromErrno(EACCES));
        EXPECT_FALSE(isThere(drop / "copy-src"));
    }
    {
        SCOPED_TRACE("a folder in it that may not be listed cannot be emptied, and says so");
        Batch b;
        // Emptying a folder takes the names of its entries, which mode 0333 withholds. The file
        // inside can still be checked by its full name, as search permission is there.
        b.op.Operations().AddDeleteOperation((drop / "closed").string());
        EXPECT_FALSE(b.op.Execute());
        ASSERT_FALSE(b.errors.empty());
        EXPECT_EQ(b.errors.front(), HResultFromErrno(EACCES));
        EXPECT_TRUE(isThere(drop / "closed/kept.txt"));
    }
}

TEST(DropFolder, ItsOwnerDeletesRenamesAndMovesItemsInItWithoutListingIt) {
    if (test::InUnprivilegedRun()) {
        runAsOwner();
        return;
    }
    std::string why;
    const auto nobody = test::NobodyUser(why);
    if (!nobody) GTEST_SKIP() << why;
    TempDir dir;
    fs::permissions(dir.path(), fs::perms(0755));
    struct stat here, shm;
    // Two different device numbers are needed: on a single file system the moves to another volume
    // would be plain renames.
    if (::stat(dir.path().c_str(), &here) != 0 || ::stat("/dev/shm", &shm) != 0 || here.st_dev == shm.st_dev ||
        ::access("/dev/shm", W_OK) != 0)
        GTEST_SKIP() << "no second file system at /dev/shm";
    const fs::path other = fs::path("/dev/shm") / ("vexa-drop-" + std::to_string(::getpid()));
    // Declared before anything is written there, so the folder goes on every return, a failed
    // ASSERT included. The error code overload keeps remove_all from throwing out of a destructor,
    // and a missing path is no error to it.
    struct RemoveOther {
        fs::path path;
        ~RemoveOther() {
            std::error_code ec;
            fs::remove_all(path, ec);
        }
    } removeOther{other};

    const fs::path drop = dir / "drop";
    // Each file holds its own name, so its content still tells which one it was after a move.
    for (const char* file : {"file-del", "sh-del", "ren", "sh-ren", "sh-mv-same", "sh-mv-other"})
        writeFile(drop / file, file);
    for (const char* folder : {"sub-del", "mv-same", "mv-other"}) {
        writeFile(drop / folder / "a.txt", "a");
        writeFile(drop / folder / "deeper/b.txt", "b");
    }
    writeFile(drop / "closed/kept.txt", "kept");
    writeFile(other / "incoming/a.txt", "a");
    writeFile(dir / "copy-src/a.txt", "a");
    writeFile(dir / "copy-src/b.txt", "b");
    fs::create_directories(dir / "out");
    test::GiveTree(drop, *nobody);
    test::GiveTree(dir / "out", *nobody);
    test::GiveTree(dir / "copy-src", *nobody);
    test::GiveTree(other, *nobody);
    // Root's own file in the copied folder: its owner-to-be may not read it. It sorts
    // after the readable ones in no particular order; either way the copy fails.
    writeFile(dir / "copy-src/secret", "root's own");
    // Written after GiveTree, the file still belongs to root, and 0600 shuts out the owner of the
    // folder around it.
    ASSERT_EQ(::chmod((dir / "copy-src/secret").c_str(), 0600), 0);
    ASSERT_EQ(::chmod((drop / "closed").c_str(), 0333), 0);
    // Mode 0333 is write and search without read for everyone; root can still list the folder.
    ASSERT_EQ(::chmod(drop.c_str(), 0333), 0);

    ::setenv(kHereVariable, dir.path().c_str(), 1);
    ::setenv(kOtherVariable, other.c_str(), 1);
    test::ExpectThisTestPassesAs(*nobody);
    ::unsetenv(kHereVariable);
    ::unsetenv(kOtherVariable);

    // What is left in it, as root sees it: no temporary item of the failed copy.
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(drop)) left.push_back(e.path().filename().string());
    std::sort(left.begin(), left.end());
    // The folder starts with ten items. Three are deleted, four moved out and two renamed in
    // place, which leaves three with "closed"; "incoming" makes four. Any further name is
    // something an operation left behind.
    EXPECT_EQ(left, (std::vector<std::string>{"closed", "incoming", "renamed", "sh-renamed"}));
    EXPECT_EQ(readFile(dir / "out/mv-same/deeper/b.txt"), "b");
    EXPECT_EQ(readFile(other / "mv-other/deeper/b.txt"), "b");
    EXPECT_EQ(readFile(other / "sh-mv-other"), "sh-mv-other");
    EXPECT_EQ(readFile(drop / "incoming/a.txt"), "a");
}

}  // namespace
}  // namespace vexa
