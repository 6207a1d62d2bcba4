/*
 * Builds a tree for an unprivileged user, starts a racer that changes it once deletion begins,
 * deletes the tree through a batch or SHDelete, and then counts the files of a folder beside it.
 * That folder holds files of the same names as the tree, so a walk that strays there by name
 * lowers the count. The racer is set up before the deletion, and Finish comes before the results
 * are read. Whether it acts in time is left to scheduling: the count outside is checked either
 * way, the error code only when the change took place.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "framework/shell/FileOperation.h"
#include "framework/toolbox/Toolbox.h"
#include "tests/framework/shell/FirstDeleteRacer.h"
#include "tests/support/TempDir.h"

// A tree deleted while its owner, a local user, changes it at the first deletion: the
// walk never leaves the tree it listed.
namespace vexa {
namespace {

namespace fs = std::filesystem;
using test::readFile;
using test::TempDir;
using test::writeFile;

TEST(DeleteRace, AFolderSwappedForALinkMidwayIsLeftAloneAndNothingOutsideGoes) {
    // The same test body also serves the unprivileged run, where it plays the racer's part and
    // returns before any tree is built.
    if (test::InUnprivilegedRun()) {
        test::RaceAsChild();
        return;
    }
    using test::RaceChange;
    // The swap goes through both ways of deleting; each of the two file changes goes through one.
    // The file changes put no link in the tree, so for them only the count outside is checked.
    struct Row {
        const char* what;
        RaceChange change;
        bool shDelete;
    } rows[] = {
        {"folder swapped for a link, batch", RaceChange::SwapForLink, false},
        {"folder swapped for a link, SHDelete", RaceChange::SwapForLink, true},
        {"every file appended to, batch", RaceChange::Append, false},
        {"every file replaced by rename, SHDelete", RaceChange::ReplaceByRename, true},
    };
    std::string why;
    const auto nobody = test::NobodyUser(why);
    if (!nobody) GTEST_SKIP() << why;
    std::vector<std::string> names;
    // The names run from f0000 to f1999, five characters and a terminator in a buffer of 16. The
    // more files there are, the longer the walk goes on after the first deletion, and the more
    // room the racer has to act.
    for (int i = 0; i < 2000; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "f%04d", i);
        names.push_back(name);
    }
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        TempDir dir;
        // The other user must be able to pass through the temporary folder to reach the tree given
        // to it.
        fs::permissions(dir.path(), fs::perms(0755));
        const fs::path docs = dir / "src/docs", zsub = docs / "zsub", outside = dir / "outside";
        writeFile(docs / "top.txt", "top");
        for (const auto& name : names) {
            writeFile(zsub / name, "tree " + name);
            writeFile(outside / name, "outside " + name);
        }
        // This folder is not given to the other user and is closed to it, so a file missing here
        // went through the deletion and not through the racer.
        fs::permissions(outside, fs::perms(0700));
        test::GiveTree(dir / "src", *nobody);
        fs::create_directories(dir / "race");
        test::GiveTree(dir / "race", *nobody);

        test::FirstDeleteRacer racer(*nobody, row.change, {zsub, zsub, outside, docs, dir / "race"});
        std::vector<HResult> errors;
        bool result;
        // SHDelete gives only a bool here, so errors stays empty on this path and the error code
        // is checked for the batch rows alone.
        if (row.shDelete) {
            result = TToolbox::SHDelete(docs.string(), {}, false);
        } else {
            Tvx_FileOperation op;
            op.SetOptions({});
            op.OnError = [&](Tvx_FileOperation&, HResult code) { errors.push_back(code); };
            op.Operations().AddDeleteOperation(docs.string());
            result = op.Execute();
        }
        const auto outcome = racer.Finish();

        std::size_t kept = 0;
        // The content is compared, not just the name: "outside f0007" counts, while a missing file
        // or one that reads "tree f0007" does not.
        for (const auto& name : names) kept += readFile(outside / name) == "outside " + name;
        EXPECT_EQ(kept, names.size()) << "files outside the tree deleted";
        if (row.change == RaceChange::SwapForLink && outcome.acted) {
            // The link in the listed folder's place is left alone, and the deletion fails.
            EXPECT_TRUE(fs::is_symlink(zsub));
            EXPECT_FALSE(result);
            if (!row.shDelete) {
                ASSERT_FALSE(errors.empty());
                // The listing had a folder here; opening its name as a folder without following
                // links meets the link instead, which is ENOTDIR.
                EXPECT_EQ(errors.front(), HResultFromErrno(ENOTDIR));
            }
        }
        std::printf("row %s: %s\n", row.what, outcome.acted ? "racer acted" : "racer late");
    }
}

// A delete deeper than the folders it keeps open goes back up through each folder's
// parent: a folder moved out of the tree meanwhile leads it outside, where it stops.
TEST(DeleteRace, AFolderMovedOutOfADeepTreeMidwayTakesTheWalkNowhereOutside) {
    if (test::InUnprivilegedRun()) {
        test::RaceAsChild();
        return;
    }
    std::string why;
    const auto nobody = test::NobodyUser(why);
    if (!nobody) GTEST_SKIP() << why;
    TempDir dir;
    fs::permissions(dir.path(), fs::perms(0755));
    // docs/p holds files named as those outside and the folder moved; the walk is deepest,
    // many levels below, when the racer moves it.
    const fs::path docs = dir / "src/docs", p = docs / "p", outside = dir / "outside";
    // Twelve folders "d" below mid put the deepest one 14 levels under docs.
    fs::path deepest = p / "mid";
    for (int level = 0; level < 12; ++level) deepest /= "d";
    std::vector<std::string> names;
    for (int i = 0; i < 200; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "f%04d", i);
        names.push_back(name);
        // Going up from the moved mid leads to outside instead of p. A walk that took it for p
        // would delete f0000 to f0199 there, so the same names with other content show the
        // mistake.
        writeFile(p / name, "tree");
        writeFile(outside / name, "outside");
    }
    for (int i = 0; i < 2000; ++i) writeFile(deepest / ("g" + std::to_string(i)), "deep");
    test::GiveTree(dir / "src", *nobody);
    // Unlike in the test above, the racer has to move a folder into this one, which takes write
    // permission on it.
    test::GiveTree(outside, *nobody);
    fs::create_directories(dir / "race");
    test::GiveTree(dir / "race", *nobody);

    test::FirstDeleteRacer racer(*nobody, test::RaceChange::MoveOut, {deepest, p / "mid", outside, docs, dir / "race"});
    Tvx_FileOperation op;
    std::vector<HResult> errors;
    op.OnError = [&](Tvx_FileOperation&, HResult code) { errors.push_back(code); };
    op.Operations().AddDeleteOperation(docs.string());
    const bool result = op.Execute();
    const auto outcome = racer.Finish();

    std::size_t kept = 0;
    for (const auto& name : names) kept += readFile(outside / name) == "outside";
    EXPECT_EQ(kept, names.size()) << "files outside the tree deleted";
    // The move itself is checked as well as the racer's word: without "moved" in place the walk
    // had no wrong parent to meet, and the deletion may succeed.
    if (outcome.acted && fs::exists(outside / "moved")) {
        EXPECT_FALSE(result);
        ASSERT_FALSE(errors.empty());
        EXPECT_EQ(errors.front(), HResultFromErrno(ESTALE));
    }
    std::printf("%s\n", outcome.acted ? "racer acted" : "racer late");
}

}  // namespace
}  // namespace vexa
