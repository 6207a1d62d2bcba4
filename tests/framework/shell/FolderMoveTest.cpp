/*
 * Builds a source tree, moves it to another file system through the batch or the TToolbox calls,
 * and compares both sides with a record of names and bytes taken before the move. The first test
 * makes one entry fail, or cancels, and checks where each file ended up; the second lets a local
 * user change the source while the move removes it. Both tests run again in a child process as
 * another user, so each begins by asking which side it is on: the child does its part and returns,
 * the parent goes through the rows. Rows whose volume or user cannot be had are reported as
 * skipped. The temporary folder is made first in each row, so mounts and folders made later are
 * released before it.
 */
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "framework/shell/FileOperation.h"
#include "framework/toolbox/Toolbox.h"
#include "tests/framework/shell/FirstDeleteRacer.h"
#include "tests/support/TempDir.h"
#include "tests/support/UnprivilegedRun.h"

// Moves of a folder to another file system where one of its entries cannot be copied:
// whatever happens, every file of the source is afterwards, whole, in the source or in the
// target, and nothing half-written is left under a final name.
namespace vexa {
namespace {

namespace fs = std::filesystem;
using test::readFile;
using test::TempDir;
using test::writeFile;

// These carry the two paths from the parent to the child of the unreadable row. The parent sets
// them just before it starts the child and removes them right after, so later rows don't see them.
constexpr char kFromVariable[] = "VEXA_TEST_MOVE_FROM";
constexpr char kToVariable[] = "VEXA_TEST_MOVE_TO";

// A tmpfs of its own, mounted at a folder while the object lives (root only).
class SmallVolume {
public:
    // A failed mount doesn't throw: mounted() stays false and why() gives the reason, taken from
    // errno before another call can change it. Mode 0777 lets the unprivileged child create
    // entries at the top of the volume.
    SmallVolume(const fs::path& aAt, const std::string& aSize) : at_(aAt) {
        fs::create_directories(aAt);
        const std::string options = "size=" + aSize + ",mode=0777";
        mounted_ = ::mount("tmpfs", aAt.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
        if (!mounted_) why_ = std::string("cannot mount a tmpfs: ") + std::strerror(errno);
    }
    // MNT_DETACH takes the mount out of the tree even when something still has a file open there,
    // where a plain unmount would fail as busy. Without the unmount the enclosing temporary folder
    // could not be removed.
    ~SmallVolume() {
        if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
    }
    // A copy would unmount the same place a second time.
    SmallVolume(const SmallVolume&) = delete;
    SmallVolume& operator=(const SmallVolume&) = delete;
    bool mounted() const { return mounted_; }
    const std::string& why() const { return why_; }

private:
    fs::path at_;
    bool mounted_ = false;
    std::string why_;
};

// A folder on another file system than aNear, removed afterwards: /dev/shm where it is one.
struct OtherFolder {
    fs::path path;
    // An empty path afterwards means there is no usable second file system; callers must test for
    // it. Equal st_dev values mean both folders are on one file system, where a move could be a
    // plain rename and nothing would be copied. Process id and row number keep the names of
    // parallel runs and of rows apart.
    explicit OtherFolder(const fs::path& aNear, int aRow) {
        struct stat near, shm;
        if (::stat(aNear.c_str(), &near) != 0 || ::stat("/dev/shm", &shm) != 0 || near.st_dev == shm.st_dev ||
            ::access("/dev/shm", W_OK) != 0)
            return;
        path = fs::path("/dev/shm") / ("vexa-move-" + std::to_string(::getpid()) + "-" + std::to_string(aRow));
        fs::create_directories(path);
    }
    ~OtherFolder() {
        // The error code form keeps a failed removal from throwing out of the destructor.
        std::error_code ec;
        if (!path.empty()) fs::remove_all(path, ec);
    }
};

// The values of both enums index the text arrays in describe(), so a new enumerator needs its text
// at the same position.
enum class Failing { FullVolume, Unreadable, Pipe, Cancel };
enum class Runner { Batch, SHMoveFile, AsyncSHMoveFile };

struct Row {
    Failing failing;
    bool targetExists;
    Runner runner = Runner::Batch;
};

std::string describe(const Row& r) {
    static const char* failing[] = {"full volume", "unreadable file as nobody", "pipe", "cancel"};
    static const char* runner[] = {"batch", "SHMoveFile", "AsyncSHMoveFile"};
    return std::string(failing[static_cast<int>(r.failing)]) + ", target folder " +
           (r.targetExists ? "existing" : "new") + ", " + runner[static_cast<int>(r.runner)];
}

// The seed shifts the whole pattern, so files with seeds 1, 2 and 3 differ at every position and a
// mix-up shows. With seed 1 the bytes start 1, 14, 27; byte 19 is 248 and byte 20 wraps to 261 %
// 251 = 10.
std::string bytesOf(std::size_t n, int seed) {
    std::string b(n, '\0');
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<char>((i * 13 + static_cast<std::size_t>(seed)) % 251);
    return b;
}

// Every regular file below aRoot: its path relative to aRoot and its bytes; every other
// name too (temporary names and pipes show there).
void collect(const fs::path& aRoot, std::map<std::string, std::string>& aFiles, std::vector<std::string>& aNames) {
    // A missing root gives empty results instead of an exception: the source or the target folder
    // may rightly be absent after a move.
    if (!fs::exists(fs::symlink_status(aRoot))) return;
    for (const auto& e : fs::recursive_directory_iterator(aRoot)) {
        const std::string relative = fs::relative(e.path(), aRoot).string();
        aNames.push_back(relative);
        // The type is taken without following links, and only regular files are read: opening a
        // pipe that has no writer would block the test.
        if (e.symlink_status().type() == fs::file_type::regular) aFiles[relative] = readFile(e.path());
    }
}

// The names are relative paths, so a temporary folder above a file is found as well as a temporary
// file.
bool hasTemporaryName(const std::vector<std::string>& aNames) {
    for (const auto& n : aNames)
        if (n.find(".vxtmp-") != std::string::npos) return true;
    return false;
}

// The child's part of the unprivileged row: the move, as nobody.
void moveAsNobody() {
    Tvx_FileOperation op;
    std::vector<HResult> errors;
    op.OnError = [&](Tvx_FileOperation&, HResult code) { errors.push_back(code); };
    op.Operations().AddMoveOperation(std::getenv(kFromVariable), std::getenv(kToVariable));
    EXPECT_FALSE(op.Execute());
    ASSERT_FALSE(errors.empty());
    // Only the first error is compared; what may be reported after it is left open.
    EXPECT_EQ(errors.front(), HResultFromErrno(EACCES));
}

TEST(FolderMove, AnEntryThatCannotBeCopiedStaysInTheSourceWithItsFolders) {
    // The child runs this same test, so without this branch it would go through the whole table
    // itself.
    if (test::InUnprivilegedRun()) {
        moveAsNobody();
        return;
    }
    const Row rows[] = {
        {Failing::FullVolume, false}, {Failing::FullVolume, true}, {Failing::Unreadable, false},
        {Failing::Unreadable, true},  {Failing::Pipe, false},      {Failing::Pipe, true},
        {Failing::Cancel, false},     {Failing::Cancel, true},     {Failing::Pipe, false, Runner::SHMoveFile},
        {Failing::Pipe, true, Runner::AsyncSHMoveFile},
    };
    int rowNumber = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(describe(row));
        ++rowNumber;
        TempDir dir;
        // The unprivileged child must be able to pass through this folder to reach the source.
        fs::permissions(dir.path(), fs::perms(0755));
        const fs::path source = dir / "src/docs";
        // Three files of 600000 bytes against a volume of 1m (1048576 bytes): one fits, two need
        // 1200000 and don't. So the volume fills up part of the way through the move.
        const std::size_t big = row.failing == Failing::FullVolume ? 600000 : 3000;
        for (int i = 1; i <= 3; ++i) writeFile(source / ("d" + std::to_string(i)), bytesOf(big, i));
        writeFile(source / "sub/s.txt", "s");
        writeFile(source / "sub/deeper/t.txt", "t");

        // The other file system.
        std::optional<SmallVolume> volume;
        std::optional<OtherFolder> other;
        fs::path target;
        std::string why;
        if (::geteuid() == 0) {
            volume.emplace(dir / "volume", row.failing == Failing::FullVolume ? "1m" : "16m");
            if (volume->mounted()) target = dir / "volume";
            else why = volume->why();
        } else {
            why = "needs root to mount a small volume";
        }
        // These two rows need only a second file system, neither a size limit nor another user, so
        // they can also run without root.
        if (target.empty() && (row.failing == Failing::Pipe || row.failing == Failing::Cancel)) {
            other.emplace(dir.path(), rowNumber);
            target = other->path;
            if (target.empty()) why += "; no second file system at /dev/shm";
        }
        if (target.empty()) {
            // GTEST_SKIP would leave the whole test here; printing and going on lets the other
            // rows run.
            std::printf("[  SKIPPED ] row %s: %s\n", describe(row).c_str(), why.c_str());
            continue;
        }
        // Writing this file also makes the docs folder exist in the target, so the move has to
        // merge into it.
        if (row.targetExists) writeFile(target / "docs/keep.txt", "keep");

        std::optional<test::UnprivilegedUser> nobody;
        if (row.failing == Failing::Pipe) {
            ASSERT_EQ(::mkfifo((source / "pipe").c_str(), 0600), 0);
        }
        if (row.failing == Failing::Unreadable) {
            nobody = test::NobodyUser(why);
            if (!nobody) {
                std::printf("[  SKIPPED ] row %s: %s\n", describe(row).c_str(), why.c_str());
                continue;
            }
            // The tree is handed over before the secret is written, so that file alone keeps its
            // owner. The iterator doesn't visit its own root, hence the separate chown of src
            // below.
            for (const auto& e : fs::recursive_directory_iterator(dir / "src"))
                ASSERT_EQ(::lchown(e.path().c_str(), nobody->uid, nobody->gid), 0);
            ASSERT_EQ(::chown((dir / "src").c_str(), nobody->uid, nobody->gid), 0);
            if (row.targetExists) {
                // The child has to create entries in this folder, which was made by the user
                // running the test.
                ASSERT_EQ(::chown((target / "docs").c_str(), nobody->uid, nobody->gid), 0);
            }
            writeFile(source / "secret", "root's own");  // nobody may not read it
            ASSERT_EQ(::chmod((source / "secret").c_str(), 0600), 0);
        }
        // Taken after the pipe and the secret are in place. The pipe is not a regular file, so it
        // appears in originalNames but not in original, and the counts below leave it out.
        std::map<std::string, std::string> original;
        std::vector<std::string> originalNames;
        collect(source, original, originalNames);

        // The move.
        const std::string from = source.string(), to = (target / "").string();
        std::vector<HResult> errors;
        bool result = true;
        if (row.failing == Failing::Unreadable) {
            ::setenv(kFromVariable, from.c_str(), 1);
            ::setenv(kToVariable, to.c_str(), 1);
            // The variables must be set before this call, as the child takes its environment from
            // this process.
            test::ExpectThisTestPassesAs(*nobody);
            ::unsetenv(kFromVariable);
            ::unsetenv(kToVariable);
            result = false;  // the child checked it
        } else if (row.runner == Runner::SHMoveFile) {
            result = TToolbox::SHMoveFile(from, to, {}, false);
        } else if (row.runner == Runner::AsyncSHMoveFile) {
            // The trees are compared right after this call, so the row relies on the move being
            // over when it returns.
            result = TToolbox::AsyncSHMoveFile(from, to, {}, false);
        } else {
            Tvx_FileOperation op;
            op.OnError = [&](Tvx_FileOperation&, HResult code) { errors.push_back(code); };
            if (row.failing == Failing::Cancel) {
                // Stops once the first file is under way.
                op.OnProgress = [](Tvx_FileOperation& sender, std::int32_t, std::int32_t done,
                                   const Ivx_FileOperationProgressInfo&) {
                    // Cancels from inside the running Execute(): a value of 3 lets the move go on,
                    // 4 stops it.
                    if (done > 3) sender.Cancel();
                };
            }
            op.Operations().AddMoveOperation(from, to);
            result = op.Execute();
            if (row.failing == Failing::Cancel) {
                // A cancel shows through Aborted() and the false result, not through OnError.
                EXPECT_TRUE(op.Aborted());
                EXPECT_TRUE(errors.empty());
            } else {
                // Must be an ASSERT: front() on an empty vector is undefined.
                ASSERT_FALSE(errors.empty());
                EXPECT_EQ(errors.front(),
                          HResultFromErrno(row.failing == Failing::FullVolume ? ENOSPC : EOPNOTSUPP));
            }
        }
        EXPECT_FALSE(result);

        // Every file whole in the source or in the target, never in both; nothing partial
        // under a final name, no temporary left.
        std::map<std::string, std::string> inSource, inTarget;
        std::vector<std::string> sourceNames, targetNames;
        collect(source, inSource, sourceNames);
        collect(target / "docs", inTarget, targetNames);
        int arrived = 0;
        for (const auto& [name, bytes] : original) {
            SCOPED_TRACE(name);
            const bool here = inSource.count(name) > 0, there = inTarget.count(name) > 0;
            EXPECT_TRUE(here || there) << "lost";
            EXPECT_FALSE(here && there) << "copied, not moved";
            if (here) {
                // Comparing inside EXPECT_TRUE keeps a failure from printing up to 600000 bytes of
                // content.
                EXPECT_TRUE(inSource[name] == bytes) << "changed in the source";
            }
            if (there) {
                EXPECT_TRUE(inTarget[name] == bytes) << "not whole in the target";
            }
            arrived += there;
        }
        // Nothing may turn up in the target that the source didn't have, except the file put there
        // beforehand.
        for (const auto& [name, bytes] : inTarget)
            EXPECT_TRUE(original.count(name) > 0 || (row.targetExists && name == "keep.txt")) << name;
        EXPECT_FALSE(hasTemporaryName(sourceNames));
        EXPECT_FALSE(hasTemporaryName(targetNames));
        // Looks at the whole volume, since a temporary could also lie beside docs rather than in
        // it.
        std::map<std::string, std::string> unusedFiles;
        std::vector<std::string> volumeNames;
        collect(target, unusedFiles, volumeNames);
        EXPECT_FALSE(hasTemporaryName(volumeNames));

        switch (row.failing) {
            case Failing::Pipe: {
                struct stat st;
                ASSERT_EQ(::lstat((source / "pipe").c_str(), &st), 0);  // the pipe and its folder stay
                EXPECT_TRUE(S_ISFIFO(st.st_mode));
                // All five regular files arrive: d1 to d3 and the two below sub. With them gone
                // sub is empty and must be removed too, while docs stays because the pipe is in
                // it.
                EXPECT_EQ(arrived, static_cast<int>(original.size()));  // everything else moved
                EXPECT_FALSE(fs::exists(source / "sub"));
                break;
            }
            case Failing::Unreadable:
                EXPECT_EQ(inSource.count("secret"), 1u);
                // Six files here, the secret included, so five must arrive: one unreadable file
                // doesn't hold back the others.
                EXPECT_EQ(arrived, static_cast<int>(original.size()) - 1);
                break;
            case Failing::FullVolume:
                // A range, because how many files fit depends on the order in which they are
                // copied.
                EXPECT_GE(arrived, 1);
                EXPECT_LT(arrived, static_cast<int>(original.size()));
                break;
            case Failing::Cancel:
                if (!row.targetExists) {
                    EXPECT_TRUE(inSource == original);  // a cancel keeps the source whole
                }
                break;
        }
        EXPECT_TRUE(fs::is_directory(source));  // it still holds what did not arrive
    }
}

// Whether a file left in the source holds what the tree had or what a racer made of it.
bool originalOrRacers(const std::string& aNow, const std::string& aOriginal) {
    const std::string racer = test::kRacerBytes;
    if (aNow == aOriginal || aNow == racer) return true;
    // What is left to accept is the original followed by whole copies of the racer's text. Several
    // can occur, since appending through each of two hard links writes to the same file twice. For
    // "f0001" and one append the file has 26 bytes: the loop compares the 21 bytes at position 5
    // and ends at 26. A cut-off copy fails the comparison.
    if (aNow.rfind(aOriginal, 0) != 0) return false;
    for (std::size_t at = aOriginal.size(); at < aNow.size(); at += racer.size())
        if (aNow.compare(at, racer.size(), racer) != 0) return false;
    return true;
}

// A local user owning the source changes it at the first deletion of the move's removal
// phase: nothing outside the tree goes, and a write the racer finished before the move's
// last look at that file stays in the source.
TEST(FolderMove, ARacerAtTheFirstDeletionReachesNothingOutsideAndLosesNoWrite) {
    if (test::InUnprivilegedRun()) {
        test::RaceAsChild();
        return;
    }
    using test::RaceChange;
    struct RaceRow {
        const char* what;
        RaceChange change;
        Runner runner;
    } rows[] = {
        {"nothing changed, two hard links", RaceChange::None, Runner::Batch},
        {"folder swapped for a link, SHMoveFile", RaceChange::SwapForLink, Runner::SHMoveFile},
        {"folder swapped for a link, batch", RaceChange::SwapForLink, Runner::Batch},
        {"every file appended to", RaceChange::Append, Runner::Batch},
        {"every file replaced by rename", RaceChange::ReplaceByRename, Runner::SHMoveFile},
    };
    std::string why;
    const auto nobody = test::NobodyUser(why);
    if (!nobody) GTEST_SKIP() << why;
    const char* outsideNames[] = {"keep1", "keep2", "secret.conf"};
    // Starts above the row numbers of the other test, so the folder names under /dev/shm differ
    // even within one process.
    int rowNumber = 100;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        TempDir dir;
        fs::permissions(dir.path(), fs::perms(0755));
        OtherFolder other(dir.path(), ++rowNumber);
        if (other.path.empty()) {
            std::printf("[  SKIPPED ] row %s: no second file system at /dev/shm\n", row.what);
            continue;
        }
        const fs::path docs = dir / "src/docs", outside = dir / "outside", target = other.path / "docs";
        std::map<std::string, std::string> original;  // relative to docs
        // With this many files the removal goes on for a while after the first deletion, which
        // leaves the racer time to act. Each file holds its own name, so contents put under a
        // wrong name show.
        for (int i = 0; i < 2000; ++i) {
            char name[16];
            std::snprintf(name, sizeof name, "f%04d", i);
            original[name] = name;
        }
        // The same names exist in zsub and in outside with different contents. A removal that
        // followed the swapped link would find matching names there and delete them.
        for (const char* name : outsideNames) {
            original[std::string("zsub/") + name] = std::string("tree ") + name;
            writeFile(outside / name, std::string("outside ") + name);
        }
        original["hardA"] = original["zsub/hardB"] = "linked";
        // hardB is left out because it is made as a link to hardA just below, and creating a link
        // fails when the name already exists.
        for (const auto& [name, bytes] : original)
            if (name != "zsub/hardB") writeFile(docs / name, bytes);
        fs::create_hard_link(docs / "hardA", docs / "zsub/hardB");
        // The racer can't enter this folder, so a file missing from it can only be the move's
        // doing.
        fs::permissions(outside, fs::perms(0700));
        // Renaming or replacing entries takes write access to the folders that hold them, so the
        // racer gets the folders as well as the files.
        test::GiveTree(dir / "src", *nobody);
        fs::create_directories(dir / "race");
        test::GiveTree(dir / "race", *nobody);

        // Has to come before the move: the constructor waits until the child is watching,
        // otherwise the first deletion could be missed. The watch covers entries directly in docs,
        // not those below zsub.
        test::FirstDeleteRacer racer(*nobody, row.change, {docs, docs / "zsub", outside, docs, dir / "race"});
        const std::string to = (other.path / "").string();
        bool result;
        if (row.runner == Runner::SHMoveFile) {
            result = TToolbox::SHMoveFile(docs.string(), to, {}, false);
        } else {
            Tvx_FileOperation op;
            op.SetOptions({});
            op.Operations().AddMoveOperation(docs.string(), to);
            result = op.Execute();
        }
        // Waits for the child to end; before that the source could still change under the checks
        // below.
        const auto outcome = racer.Finish();

        for (const char* name : outsideNames)
            EXPECT_EQ(readFile(outside / name), std::string("outside ") + name) << "outside deleted";
        for (const auto& [name, bytes] : original) {
            SCOPED_TRACE(name);
            fs::path inSource = docs / name;
            // After the swap the real folder is called zsub.away, so what was left of "zsub/keep1"
            // is looked for at "zsub.away/keep1"; substr(5) drops "zsub/". If the racer came too
            // late, the names are still the old ones.
            if (row.change == RaceChange::SwapForLink && outcome.acted && name.rfind("zsub/", 0) == 0)
                inSource = docs / "zsub.away" / name.substr(5);
            const bool here = fs::is_regular_file(fs::symlink_status(inSource));
            const bool there = fs::is_regular_file(fs::symlink_status(target / name));
            // Unlike in the first test, a file may be on both sides: one the racer changed can
            // stay in the source although its copy has arrived.
            EXPECT_TRUE(here || there) << "lost";
            if (there) {
                // The racer starts only at the first deletion, so the target must hold the
                // original bytes without any of the racer's text.
                EXPECT_EQ(readFile(target / name), bytes);
            }
            if (here) {
                EXPECT_TRUE(originalOrRacers(readFile(inSource), bytes)) << readFile(inSource);
            }
            // Finish() has already taken the crossed names out of this set, so only writes whose
            // outcome is certain are required to survive.
            if (outcome.written.count(name)) {
                EXPECT_TRUE(here) << "a write finished before the last look is lost";
            }
        }
        // Only the undisturbed row has a fixed result; in the others it depends on how far the
        // move got before the change.
        if (row.change == RaceChange::None) {
            EXPECT_TRUE(result);
            EXPECT_FALSE(fs::exists(docs));  // both hard links moved
        }
        // A racer that came too late is not a failure, so this line is what tells whether the row
        // really met a race.
        std::printf("row %s: %s, %zu files written by the racer ahead of the move, %zu where they crossed\n",
                    row.what, outcome.acted ? "racer acted" : "racer late", outcome.written.size(),
                    outcome.crossed.size());
    }
}

}  // namespace
}  // namespace vexa
