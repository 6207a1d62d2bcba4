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
    if (test::InUnprivilegedRun()) {
        test::RaceAsChild();
        return;
    }
    using test::RaceChange;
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
    for (int i = 0; i < 2000; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "f%04d", i);
        names.push_back(name);
    }
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        TempDir dir;
        fs::permissions(dir.path(), fs::perms(0755));
        const fs::path docs = dir / "src/docs", zsub = docs / "zsub", outside = dir / "outside";
        writeFile(docs / "top.txt", "top");
        for (const auto& name : names) {
            writeFile(zsub / name, "tree " + name);
            writeFile(outside / name, "outside " + name);
        }
        fs::permissions(outside, fs::perms(0700));
        test::GiveTree(dir / "src", *nobody);
        fs::create_directories(dir / "race");
        test::GiveTree(dir / "race", *nobody);

        test::FirstDeleteRacer racer(*nobody, row.change, {zsub, zsub, outside, docs, dir / "race"});
        std::vector<HResult> errors;
        bool result;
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
        for (const auto& name : names) kept += readFile(outside / name) == "outside " + name;
        EXPECT_EQ(kept, names.size()) << "files outside the tree deleted";
        if (row.change == RaceChange::SwapForLink && outcome.acted) {
            // The link in the listed folder's place is left alone, and the deletion fails.
            EXPECT_TRUE(fs::is_symlink(zsub));
            EXPECT_FALSE(result);
            if (!row.shDelete) {
                ASSERT_FALSE(errors.empty());
                EXPECT_EQ(errors.front(), HResultFromErrno(ENOTDIR));
            }
        }
        std::printf("row %s: %s\n", row.what, outcome.acted ? "racer acted" : "racer late");
    }
}

}  // namespace
}  // namespace vexa
