/*
 * Runs batches of copy, move, rename, delete and new-item operations on real files and judges them
 * by three things: what Execute returns, the codes the error handler collected, and what is on
 * disk afterwards. A batch gets its options and handlers first, then its operations, and touches
 * the disk in Execute. Each test works in temporary folders of its own, so none depends on
 * another. Folder listings are compared whole where it matters, so a leftover temporary name fails
 * a test too. Wildcard matching and the option flags are checked on their own, without a batch.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "framework/shell/FileOperation.h"
#include "framework/shell/WildcardMatch.h"
#include "tests/support/TempDir.h"

namespace vexa {
namespace {

namespace fs = std::filesystem;
using test::readFile;
using test::TempDir;
using test::writeFile;

// Names in a folder, sorted, leaving out nothing (temporary names show up too).
std::vector<std::string> namesIn(const fs::path& folder) {
    std::vector<std::string> names;
    // The iterator gives the entries in no fixed order, hence the sort. It throws when the folder
    // is missing, so a caller that can't count on the folder asks fs::exists first.
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Runs one batch and collects every error code it reports.
struct Batch {
    // The error handler points back at this object, so a Batch must not be copied or moved once it
    // is made.
    Tvx_FileOperation op;
    std::vector<HResult> errors;
    Batch(Tvx_FileOperationOptions options = {}) {
        op.SetOptions(options);
        op.OnError = [this](Tvx_FileOperation&, HResult code) { errors.push_back(code); };
    }
};

// The pattern has to cover the whole name, so "*.txt" leaves out a.txt.bak, and case counts. A
// star may stand for nothing, as in "log-*" and "log-", and takes in hidden names. A question mark
// stands for one character, not one byte: "ä" is two bytes in UTF-8 and still matches. "*.*" also
// takes README, which has no dot.
TEST(WildcardMatch, Table) {
    struct Case {
        const char* pattern;
        const char* name;
        bool matches;
    } cases[] = {
        {"*.txt", "a.txt", true},   {"*.txt", "a.txt.bak", false}, {"*.*", "README", true},
        {"a?c", "abc", true},       {"a?c", "ac", false},          {"a?c", "aäc", true},
        {"*", ".hidden", true},     {"*.TXT", "a.txt", false},     {"a*b*c", "aXbYbZc", true},
        {"a*b*c", "aXbYbZ", false}, {"log-*", "log-", true},
    };
    for (const auto& c : cases) EXPECT_EQ(WildcardMatches(c.pattern, c.name), c.matches) << c.pattern << " " << c.name;
}

TEST(FileOperationOptions, FlagsFollowTheOrdinalTable) {
    // 591 is 512 + 64 + 8 + 4 + 2 + 1, so the options with ordinals 0, 1, 2, 3, 6 and 9 are set.
    // Six ordinals give six flags, but an ordinal's own bit is not its flag: the mask has to go
    // through the table.
    EXPECT_EQ(FileOperationFlags(Tvx_FileOperationOptions::FromMask(591)), 0x40u | 0x80u | 0x10u | 0x200u | 0x400u | 0x4u);
    EXPECT_EQ(FileOperationFlags({fofxEarlyFailure, fofxDontDisplayLocations}), 0x100000u | 0x80000000u);
    EXPECT_EQ(FileOperationFlags(Tvx_FileOperationOptions::FromMask(0xF8000000u)), 0u);  // bits without an option
    Tvx_FileOperationItems items;
    // Only the last part of the template's path is kept.
    EXPECT_EQ(items.AddNewOperation("/x/y", 16, "/templates/Vorlage.docx").Template(), "Vorlage.docx");
}

TEST(FileOperation, WildcardCopyIntoMissingFoldersKeepsContentModeAndTime) {
    TempDir dir;
    writeFile(dir / "in/a.txt", "alpha");
    writeFile(dir / "in/b.txt", std::string(3 << 20, 'b'));  // several chunks
    writeFile(dir / "in/c.log", "not matched");
    // The folder's own name matches *.txt, which makes it the item that sets fofFilesOnly apart
    // from a plain copy.
    writeFile(dir / "in/sub.txt/inner", "a folder that matches");
    ::chmod((dir / "in/a.txt").c_str(), 0640);
    // A time 30 hours back can't be mistaken for the moment of copying, so a copy that doesn't
    // carry the time over fails.
    const auto when = fs::file_time_type::clock::now() - std::chrono::hours(30);
    fs::last_write_time(dir / "in/a.txt", when);

    for (bool filesOnly : {true, false}) {
        // With out1/deep/er three levels are missing and have to be made; with out2 one is.
        const fs::path out = dir / (filesOnly ? "out1/deep/er" : "out2");
        Batch batch(filesOnly ? Tvx_FileOperationOptions{fofFilesOnly, fofNoConfirmation} : Tvx_FileOperationOptions{});
        // The slash at the end makes the target a folder that receives each match under its own
        // name.
        batch.op.Operations().AddCopyOperation((dir / "in/*.txt").string(), out.string() + "/");
        ASSERT_TRUE(batch.op.Execute()) << filesOnly;
        EXPECT_TRUE(batch.errors.empty());
        EXPECT_EQ(readFile(out / "a.txt"), "alpha");
        EXPECT_EQ(readFile(out / "b.txt").size(), std::size_t(3 << 20));
        EXPECT_EQ(fs::status(out / "a.txt").permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
        EXPECT_EQ(fs::last_write_time(out / "a.txt"), when);
        EXPECT_EQ(fs::exists(out / "sub.txt/inner"), !filesOnly);
        EXPECT_FALSE(fs::exists(out / "c.log"));
        // a.txt and b.txt make two; without fofFilesOnly the folder sub.txt is the third.
        EXPECT_EQ(namesIn(out).size(), filesOnly ? 2u : 3u);  // no temporary left over
    }
}

// A folder copied afresh is built under a temporary name with its entries made in place
// inside it: modes and times come out exact whatever the umask, links stay links, and
// nothing temporary is left; a cancel in the middle leaves no part of the tree.
TEST(FileOperation, ATreeCopyKeepsModesTimesAndLinksUnderAnyUmask) {
    TempDir dir;
    // If the mode were left to file creation, the umask would cut it: 0666 comes out as 0644 under
    // 022 and as 0600 under 077. 04755 adds the set-user-ID bit, and 0400 leaves even the owner no
    // write permission.
    const std::vector<std::pair<std::string, mode_t>> files{
        {"src/a", 0666}, {"src/x/b", 0755}, {"src/x/y/c", 04755}, {"src/x/y/d", 0400}};
    for (const auto& [name, mode] : files) {
        writeFile(dir / name, name);
        ASSERT_EQ(::chmod((dir / name).c_str(), mode), 0);
    }
    fs::create_directory(dir / "src/x/empty");
    ::chmod((dir / "src/x/empty").c_str(), 0750);
    fs::create_symlink("../a", dir / "src/x/link");
    const auto when = fs::file_time_type::clock::now() - std::chrono::hours(50);
    // Times are set once all entries exist, because making an entry in a folder changes that
    // folder's time. The copy faces the same order with src/x: its time holds only if it is set
    // after the folder has been filled.
    for (const char* name : {"src/a", "src/x/y/c", "src/x/empty", "src/x"}) fs::last_write_time(dir / name, when);

    for (const mode_t mask : {022, 077}) {
        SCOPED_TRACE(mask);
        test::ScopedUmask scoped(mask);
        // The mask is written in decimal, so 022 gives out18 and 077 gives out63, and the two
        // rounds never meet in one folder.
        const fs::path out = dir / ("out" + std::to_string(mask));
        Batch batch;
        batch.op.Operations().AddCopyOperation((dir / "src").string(), out.string() + "/");
        ASSERT_TRUE(batch.op.Execute());
        for (const auto& [name, mode] : files) {
            const fs::path copy = out / name;
            EXPECT_EQ(readFile(copy), name);
            struct stat st {};
            ASSERT_EQ(::stat(copy.c_str(), &st), 0);
            // 07777 keeps the set-ID and sticky bits in the comparison; with 0777 a lost
            // set-user-ID bit would pass.
            EXPECT_EQ(st.st_mode & 07777, mode) << name;
        }
        struct stat st {};
        ASSERT_EQ(::stat((out / "src/x/empty").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0750u);
        for (const char* name : {"src/a", "src/x/y/c", "src/x/empty", "src/x"})
            EXPECT_EQ(fs::last_write_time(out / name), when) << name;
        // The link's text is compared, not what it leads to: it has to be carried over as "../a"
        // and not resolved.
        EXPECT_EQ(fs::read_symlink(out / "src/x/link"), "../a");
        // rfind with position 0 finds the text only at the start of a name, so npos means that the
        // name does not begin with .vxtmp.
        for (const auto& e : fs::recursive_directory_iterator(out))
            EXPECT_EQ(e.path().filename().string().rfind(".vxtmp", 0), std::string::npos) << e.path();
    }

    Batch cancelled;
    cancelled.op.Operations().AddCopyOperation((dir / "src").string(), (dir / "cut/").string());
    int reports = 0;
    cancelled.op.OnProgressAction = [&](Tvx_FileOperation& sender, std::int32_t, std::int32_t,
                                        const Ivx_FileOperationProgressInfo&) {
        // Counted by reports and not by bytes, as the files here are only a few bytes long. The
        // test for equality cancels once, at the fourth report.
        if (++reports == 4) sender.Cancel();
    };
    EXPECT_FALSE(cancelled.op.Execute());
    EXPECT_TRUE(cancelled.op.Aborted());
    // namesIn would throw if "cut" were missing, so the target folder itself is expected to stay,
    // with nothing in it.
    EXPECT_TRUE(namesIn(dir / "cut").empty());
}

TEST(FileOperation, CollisionsFollowTheOptions) {
    // A newer target is replaced all the same unless fofxKeepNewerFile is given; with it the old
    // file stays, and that counts as success. With no options at all a collision is an error and
    // nothing is replaced.
    struct Case {
        Tvx_FileOperationOptions options;
        bool targetNewer;
        bool result;
        std::string target;     // content of out/a.txt afterwards
        std::string renamed;    // content of out/a (2).txt ("" when absent)
        HResult error;
    } cases[] = {
        {{fofNoConfirmation}, false, true, "new", "", 0},
        {{fofNoConfirmation}, true, true, "new", "", 0},
        {{fofRenameOnCollision}, false, true, "old", "new", 0},
        {{fofxKeepNewerFile, fofNoConfirmation}, true, true, "old", "", 0},
        {{fofxKeepNewerFile, fofNoConfirmation}, false, true, "new", "", 0},
        {{}, false, false, "old", "", HResultFromErrno(EEXIST)},
    };
    for (const auto& c : cases) {
        TempDir dir;
        writeFile(dir / "in/a.txt", "new");
        writeFile(dir / "out/a.txt", "old");
        const auto now = fs::file_time_type::clock::now();
        fs::last_write_time(dir / "in/a.txt", now - std::chrono::hours(1));
        // The source is one hour old, so a target of "now" is newer than it and one two hours old
        // is older.
        fs::last_write_time(dir / "out/a.txt", c.targetNewer ? now : now - std::chrono::hours(2));
        Batch batch(c.options);
        batch.op.Operations().AddCopyOperation((dir / "in/a.txt").string(), (dir / "out/").string());
        EXPECT_EQ(batch.op.Execute(), c.result) << c.options.Mask();
        EXPECT_EQ(readFile(dir / "out/a.txt"), c.target) << c.options.Mask();
        EXPECT_EQ(readFile(dir / "out/a (2).txt"), c.renamed) << c.options.Mask();
        if (c.error) {
            ASSERT_FALSE(batch.errors.empty());
            EXPECT_EQ(batch.errors.front(), c.error);
        }
    }
}

TEST(FileOperation, FolderCopyMergesAndNeverRecursesIntoItself) {
    TempDir dir;
    writeFile(dir / "src/x", "x");
    writeFile(dir / "src/deep/y", "y");
    writeFile(dir / "dst/src/keep", "keep");
    Batch merge({fofNoConfirmation});
    // dst/src is there already, so the copy goes into it: keep has to survive beside x and deep.
    merge.op.Operations().AddCopyOperation((dir / "src").string(), (dir / "dst/").string());
    ASSERT_TRUE(merge.op.Execute());
    EXPECT_EQ(readFile(dir / "dst/src/x"), "x");
    EXPECT_EQ(readFile(dir / "dst/src/deep/y"), "y");
    EXPECT_EQ(readFile(dir / "dst/src/keep"), "keep");

    Batch flat({fofNoRecursion});
    // Without a slash at the end the path is the copy's own name: src arrives as flat/copy, not
    // flat/copy/src. fofNoRecursion then leaves out the folder deep, and x is all there is.
    flat.op.Operations().AddCopyOperation((dir / "src").string(), (dir / "flat/copy").string());
    ASSERT_TRUE(flat.op.Execute());
    EXPECT_EQ(namesIn(dir / "flat/copy"), std::vector<std::string>{"x"});

    Batch into;
    // The target lies inside the source, so a copy that went on would keep meeting its own output.
    // It is refused with EINVAL, and src/deep must still hold y alone.
    into.op.Operations().AddCopyOperation((dir / "src").string(), (dir / "src/deep/").string());
    EXPECT_FALSE(into.op.Execute());
    ASSERT_FALSE(into.errors.empty());
    EXPECT_EQ(into.errors.back(), HResultFromErrno(EINVAL));
    EXPECT_EQ(namesIn(dir / "src/deep"), std::vector<std::string>{"y"});
}

TEST(FileOperation, AFileInTheWayOfTheTargetFolder) {
    TempDir dir;
    writeFile(dir / "a.txt", "a");
    writeFile(dir / "blocker", "a file, not a folder");
    // The file stands first where the target folder itself should be, then where that folder's
    // parent should be. Neither way may it be replaced, even with fofNoConfirmation.
    for (const char* destination : {"blocker/", "blocker/sub/"}) {
        Batch batch({fofNoConfirmation});
        batch.op.Operations().AddCopyOperation((dir / "a.txt").string(), (dir / destination).string());
        EXPECT_FALSE(batch.op.Execute()) << destination;
        ASSERT_FALSE(batch.errors.empty());
        // The low word, 0x14, is 20, which is ENOTDIR on Linux.
        EXPECT_EQ(static_cast<std::uint32_t>(batch.errors.front()), 0x80070014u) << destination;
        EXPECT_EQ(readFile(dir / "blocker"), "a file, not a folder");
    }
}

TEST(FileOperation, AFailureSkipsTheRestAndIsReportedAtEveryCheck) {
    TempDir dir;
    writeFile(dir / "b.txt", "b");
    Batch batch({fofNoConfirmation});
    // The item that fails comes first, so the two good ones after it show that they were skipped:
    // had either run, its target folder would exist.
    batch.op.Operations().AddCopyOperation((dir / "missing.txt").string(), (dir / "out/").string());
    batch.op.Operations().AddCopyOperation((dir / "b.txt").string(), (dir / "out/").string());
    batch.op.Operations().AddCopyOperation((dir / "b.txt").string(), (dir / "out2/").string());
    bool started = false;
    batch.op.OnStartOperations = [&](Tvx_FileOperation&) { started = true; };
    EXPECT_FALSE(batch.op.Execute());
    EXPECT_FALSE(started);  // the batch never ran
    EXPECT_FALSE(fs::exists(dir / "out"));
    // Once at each later item, before the run and at the end.
    ASSERT_EQ(batch.errors.size(), 4u);
    // The two later items, the check before the run and the one at the end make 2 + 1 + 1 = 4
    // reports, each with the first item's code.
    for (auto e : batch.errors) EXPECT_EQ(e, HResultFromErrno(ENOENT));

    // A wildcard that matches nothing and a delete of a missing item are no failures;
    // neither is an empty batch.
    Batch quiet;
    quiet.op.Operations().AddCopyOperation((dir / "*.none").string(), (dir / "out/").string());
    quiet.op.Operations().AddDeleteOperation((dir / "missing.txt").string());
    EXPECT_TRUE(quiet.op.Execute());
    EXPECT_TRUE(quiet.errors.empty());
    Batch empty;
    EXPECT_TRUE(empty.op.Execute());
}

TEST(FileOperation, WithoutEarlyFailureTheBatchGoesOn) {
    TempDir dir;
    writeFile(dir / "in/a.txt", "a");
    writeFile(dir / "in/b.txt", "b");
    writeFile(dir / "out/a.txt", "old");
    for (bool early : {false, true}) {
        TempDir out;
        writeFile(out / "a.txt", "old");
        writeFile(out / "b.txt", "old");
        Batch batch(early ? Tvx_FileOperationOptions{fofxEarlyFailure} : Tvx_FileOperationOptions{});
        // Both collide; without confirmation neither is replaced, and the rename of a
        // third item after them shows whether the batch went on.
        batch.op.Operations().AddCopyOperation((dir / "in/*.txt").string(), out.path().string() + "/");
        // Queued after the copy that fails, this folder exists afterwards only if the batch went
        // on. Execute gives false either way, so the return value alone does not tell the two
        // modes apart.
        batch.op.Operations().AddNewOperation((out / "made").string(), 16, {});
        EXPECT_FALSE(batch.op.Execute());
        EXPECT_EQ(fs::is_directory(out / "made"), !early);
        EXPECT_EQ(readFile(out / "a.txt"), "old");
    }
}

// A failure inside a folder ends that folder only with early failure: otherwise the
// folder's other entries are copied all the same, every failure reaches the sink's post
// notification of its item, and the batch still gives false.
TEST(FileOperation, WithoutEarlyFailureAFolderGoesOnPastAFailedEntry) {
    // Keeps the file name of each copied item whose result is a failure. It answers S_OK_RESULT
    // for those too, so it only records.
    struct Failures : Tvx_CustomFileOperationProgressSink {
        std::vector<std::string> items;
        HResult PostCopyItem(const std::string& aItem, const std::string&, const std::string&, HResult aResult) override {
            if (Failed(aResult)) items.push_back(fs::path(aItem).filename().string());
            return S_OK_RESULT;
        }
    };
    // A merge meets its failures as files in the way. A fresh folder can hold none, so there two
    // pipes in the source take their place.
    struct Case {
        const char* what;
        bool early;
        bool targetExists;  // the target folder is there (merge) or made afresh
    } cases[] = {{"merge", false, true}, {"fresh folder", false, false}, {"merge, early failure", true, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        for (int i = 0; i < 20; ++i)
            if (c.targetExists || (i != 10 && i != 15)) writeFile(dir / ("src/f" + std::to_string(i)), "new");
        if (c.targetExists) {
            writeFile(dir / "dst/src/f10", "old");  // in the way: no confirmation option
            writeFile(dir / "dst/src/f15", "old");
        } else {
            // f10 and f15 were left out of the loop above for this case, so their names are free
            // for the pipes.
            ASSERT_EQ(::mkfifo((dir / "src/f10").c_str(), 0600), 0);  // a pipe is not copied
            ASSERT_EQ(::mkfifo((dir / "src/f15").c_str(), 0600), 0);
        }
        Batch batch(c.early ? Tvx_FileOperationOptions{fofxEarlyFailure} : Tvx_FileOperationOptions{});
        auto sink = std::make_shared<Failures>();
        batch.op.FileOperationProgressSink = sink;
        batch.op.Operations().AddCopyOperation((dir / "src").string(), (dir / "dst/").string());
        EXPECT_FALSE(batch.op.Execute());
        ASSERT_FALSE(batch.errors.empty());
        int copied = 0;
        // The target folder may be missing after a failure, and the iterator would throw on it.
        // Only files that read "new" are counted, so the two old ones in a merge are not.
        if (fs::exists(dir / "dst/src"))
            for (const auto& e : fs::directory_iterator(dir / "dst/src")) copied += readFile(e.path()) == "new";
        if (c.early) {
            EXPECT_LT(copied, 18);
            EXPECT_EQ(sink->items.size(), 2u);  // the entry and its folder
        } else {
            // 20 entries less the two that fail. Reaching 18 means that the copy went on past both
            // of them.
            EXPECT_EQ(copied, 18);
            // The order in which a folder's entries are read is not fixed, so f15 may fail before
            // f10. The folder src is not in the list: without early failure only the entries
            // themselves are reported as failed.
            std::sort(sink->items.begin(), sink->items.end());
            EXPECT_EQ(sink->items, (std::vector<std::string>{"f10", "f15"}));
            if (c.targetExists) {
                EXPECT_EQ(readFile(dir / "dst/src/f10"), "old");
            }
            // In a merge the two old files stay, which gives 20 names; in a fresh folder the two
            // pipes have no copy, which gives 18.
            EXPECT_EQ(namesIn(dir / "dst/src").size(), c.targetExists ? 20u : 18u);  // no temporary left over
        }
    }
}

TEST(FileOperation, DeleteIsPermanentFollowsNoLinksAndFilesOnlySparesFolders) {
    TempDir dir;
    writeFile(dir / "victim/a.txt", "a");
    writeFile(dir / "victim/sub/b.txt", "b");
    writeFile(dir / "precious/p.txt", "p");
    fs::create_directory_symlink(dir / "precious", dir / "victim/link");
    fs::create_directory_symlink(dir / "precious", dir / "toplink");

    Batch wildcard({fofFilesOnly});
    wildcard.op.Operations().AddDeleteOperation((dir / "victim/*").string());
    ASSERT_TRUE(wildcard.op.Execute());
    EXPECT_EQ(namesIn(dir / "victim"), std::vector<std::string>{"sub"});  // the link is no folder

    Batch link;
    // With a slash at the end, the system would take the path for the folder behind the link. The
    // link itself has to go and the folder it leads to has to stay.
    link.op.Operations().AddDeleteOperation((dir / "toplink/").string());
    ASSERT_TRUE(link.op.Execute());
    // symlink_status looks at the link itself. Plain fs::exists would follow it and say false for
    // a dangling link that was still there.
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "toplink")));
    EXPECT_EQ(readFile(dir / "precious/p.txt"), "p");

    // The first link went with the wildcard delete, so a new one is put a level deeper for the
    // delete of the whole tree below.
    fs::create_directory_symlink(dir / "precious", dir / "victim/sub/link");
    // The wildcard delete left only sub in victim. Without recursion sub is not entered, so victim
    // can't be removed and the error is ENOTEMPTY.
    Batch shallow({fofNoRecursion});
    shallow.op.Operations().AddDeleteOperation((dir / "victim").string());
    EXPECT_FALSE(shallow.op.Execute());  // it still holds a folder
    ASSERT_FALSE(shallow.errors.empty());
    EXPECT_EQ(shallow.errors.back(), HResultFromErrno(ENOTEMPTY));

    Batch dots;  // a folder named through ".." is refused before anything in it goes
    // This path names victim itself by way of its subfolder, so b.txt would be lost if the delete
    // went by what the path resolves to.
    dots.op.Operations().AddDeleteOperation((dir / "victim/sub/..").string());
    EXPECT_FALSE(dots.op.Execute());
    EXPECT_TRUE(fs::exists(dir / "victim/sub/b.txt"));

    Batch tree;
    tree.op.Operations().AddDeleteOperation((dir / "victim").string());
    ASSERT_TRUE(tree.op.Execute());
    EXPECT_FALSE(fs::exists(dir / "victim"));
    EXPECT_EQ(readFile(dir / "precious/p.txt"), "p");
}

TEST(FileOperation, RenameStaysInTheItemsFolder) {
    TempDir dir;
    writeFile(dir / "d/a.txt", "a");
    writeFile(dir / "d/taken.txt", "taken");
    Batch batch;
    // Only the last part of the new name counts: the item becomes d/b.txt, and the folder
    // "elsewhere" is neither used nor made.
    batch.op.Operations().AddRenameOperation((dir / "d/a.txt").string(), (dir / "elsewhere/b.txt").string());
    ASSERT_TRUE(batch.op.Execute());
    EXPECT_EQ(readFile(dir / "d/b.txt"), "a");
    EXPECT_FALSE(fs::exists(dir / "elsewhere"));

    // For a copy fofNoConfirmation lets the target be replaced; for a rename it does not, and both
    // files keep their names and content.
    Batch collide({fofNoConfirmation});
    collide.op.Operations().AddRenameOperation((dir / "d/b.txt").string(), "taken.txt");
    EXPECT_FALSE(collide.op.Execute());
    EXPECT_EQ(readFile(dir / "d/taken.txt"), "taken");
    EXPECT_EQ(readFile(dir / "d/b.txt"), "a");

    Batch free({fofRenameOnCollision});
    free.op.Operations().AddRenameOperation((dir / "d/b.txt").string(), "taken.txt");
    ASSERT_TRUE(free.op.Execute());
    // The number goes before the extension: taken.txt becomes "taken (2).txt".
    EXPECT_EQ(readFile(dir / "d/taken (2).txt"), "a");
}

TEST(FileOperation, MoveAcrossFileSystemsLeavesTheSourceUntilTheTargetIsComplete) {
    struct stat tmp, shm;
    TempDir dir;
    // The device numbers have to differ, or the move would be a plain rename and never be halfway.
    if (::stat(dir.path().c_str(), &tmp) != 0 || ::stat("/dev/shm", &shm) != 0 || tmp.st_dev == shm.st_dev ||
        ::access("/dev/shm", W_OK) != 0)
        GTEST_SKIP() << "no second file system to move to";
    const fs::path other = fs::path("/dev/shm") / ("vexa-move-" + std::to_string(::getpid()));
    // Runs on every return from here on, so a failed ASSERT leaves nothing behind on the other
    // file system.
    struct Cleanup {
        fs::path p;
        ~Cleanup() { fs::remove_all(p); }
    } cleanup{other};
    writeFile(dir / "tree/f", std::string(2 << 20, 'f'));
    writeFile(dir / "tree/sub/g", "g");

    // Stopped halfway: nothing arrives, nothing is lost.
    Batch stopped;
    stopped.op.Operations().AddMoveOperation((dir / "tree").string(), (other / "tree").string());
    // An exception is the harshest way to stop, as the move gets no chance to end in the usual
    // way. It has to pass out through Execute, with the partial target cleared and the source
    // still whole.
    stopped.op.OnProgress = [](Tvx_FileOperation&, std::int32_t, std::int32_t done, const Ivx_FileOperationProgressInfo&) {
        if (done > 3) throw std::runtime_error("stop");
    };
    EXPECT_THROW(stopped.op.Execute(), std::runtime_error);
    EXPECT_EQ(readFile(dir / "tree/f").size(), std::size_t(2 << 20));
    // Two outcomes will do: the target's parent was never made, or it is there and empty.
    EXPECT_TRUE(!fs::exists(other) || namesIn(other).empty());

    Batch batch;
    // The same move again, from the tree that the stopped one left. The source may be gone now
    // because the target is complete.
    batch.op.Operations().AddMoveOperation((dir / "tree").string(), (other / "tree").string());
    ASSERT_TRUE(batch.op.Execute());
    EXPECT_FALSE(fs::exists(dir / "tree"));
    EXPECT_EQ(readFile(other / "tree/sub/g"), "g");
    EXPECT_EQ(readFile(other / "tree/f").size(), std::size_t(2 << 20));
}

TEST(FileOperation, CancelFromAHandlerAbortsWithoutAHalfWrittenTarget) {
    TempDir dir;
    // Four MiB, with the cancel once more than one MiB is done: the copy is then well under way
    // but not finished.
    writeFile(dir / "big", std::string(4 << 20, 'x'));
    Batch batch({fofSilent});
    batch.op.Operations().AddCopyOperation((dir / "big").string(), (dir / "out/copy").string());
    std::vector<std::pair<std::int32_t, std::int32_t>> reports;
    bool aborted = false;
    batch.op.OnProgressAction = [&](Tvx_FileOperation& sender, std::int32_t total, std::int32_t done,
                                    const Ivx_FileOperationProgressInfo& info) {
        reports.emplace_back(total, done);
        // ASSERT returns from the handler only, not from the test: it keeps an empty info from
        // being used in the lines after it.
        ASSERT_TRUE(info);
        EXPECT_EQ(info->OperationType, Tvx_FileOperationType::foCopy);
        // The destination has no slash at the end, so its last part is the new name.
        EXPECT_EQ(info->NewName, "copy");
        ASSERT_TRUE(info->Source);
        EXPECT_EQ(info->Source->Name, "big");
        if (done > (1 << 20)) sender.Cancel();
    };
    batch.op.OnAborted = [&](Tvx_FileOperation&) { aborted = true; };
    EXPECT_FALSE(batch.op.Execute());
    EXPECT_TRUE(batch.op.Aborted());
    EXPECT_TRUE(aborted);
    EXPECT_TRUE(batch.errors.empty());  // a cancel is no error
    // The folder made for the target stays; the partly written file does not.
    EXPECT_TRUE(namesIn(dir / "out").empty());
    ASSERT_GE(reports.size(), 2u);
    // Looked at before the second run, so these are the reports of the cancelled one. Each tells
    // of work already done, hence above 0, and never of more than the total.
    for (auto [total, done] : reports) {
        EXPECT_GT(done, 0);
        EXPECT_LE(done, total);
    }

    // The next run starts afresh and completes.
    batch.op.OnProgressAction = nullptr;
    // The operations are still queued after a cancel, so Execute does the same copy again and
    // clears the aborted state by itself.
    EXPECT_TRUE(batch.op.Execute());
    EXPECT_FALSE(batch.op.Aborted());
    EXPECT_EQ(namesIn(dir / "out"), std::vector<std::string>{"copy"});
}

TEST(FileOperation, NewItemsAndTheirCollisions) {
    TempDir dir;
    writeFile(dir / "file", "keep me");
    Batch batch;
    // The missing parents a and a/b are made on the way. As the checks below show, 16 gives a
    // folder and 0 an empty file.
    batch.op.Operations().AddNewOperation((dir / "a/b/c").string(), 16, {});
    batch.op.Operations().AddNewOperation((dir / "a/b/c").string(), 16, {});  // already there: fine
    batch.op.Operations().AddNewOperation((dir / "a/empty.txt").string(), 0, {});
    ASSERT_TRUE(batch.op.Execute());
    EXPECT_TRUE(fs::is_directory(dir / "a/b/c"));
    EXPECT_TRUE(fs::is_regular_file(dir / "a/empty.txt"));

    // Asking for a folder that exists is fine, but a new file never takes the place of one that is
    // there, not even with fofNoConfirmation.
    Batch clash({fofNoConfirmation});
    clash.op.Operations().AddNewOperation((dir / "file").string(), 0, {});
    EXPECT_FALSE(clash.op.Execute());
    EXPECT_EQ(readFile(dir / "file"), "keep me");  // never truncated
}

}  // namespace
}  // namespace vexa
