// Copies two trees with one batch of the file operations and with `cp -r` of the same
// tree in the same run, and prints both times and their ratio:
// - many small files: 10,000 files of 4 KiB in 100 folders, where the cost per file
//   shows (every file goes under a temporary name and is renamed into place, and each
//   progress report is relayed to the caller);
// - few large files: 300 files of 64 KiB and one of 128 MiB, where the bytes dominate.
// Each tree is copied several times, the copies taking turns; the best time of each
// side is compared, so a busy moment of the machine spoils one round, not the ratio.
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "framework/shell/FileOperation.h"
#include "tests/support/TempDir.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

double seconds(const std::chrono::steady_clock::duration& d) { return std::chrono::duration<double>(d).count(); }

template <typename F>
double timed(F&& f) {
    const auto start = std::chrono::steady_clock::now();
    f();
    return seconds(std::chrono::steady_clock::now() - start);
}

bool cpTree(const fs::path& from, const fs::path& to) {
    const std::string source = from.string(), target = to.string();
    char cp[] = "cp", recursive[] = "-r";
    char* argv[] = {cp, recursive, const_cast<char*>(source.c_str()), const_cast<char*>(target.c_str()), nullptr};
    pid_t pid = 0;
    if (::posix_spawnp(&pid, "cp", nullptr, nullptr, argv, environ) != 0) return false;
    int status = 0;
    return ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

struct Result {
    double reference = 1e9, batch = 1e9;
    long reports = 0;
};

// Copies tree into a fresh folder with cp -r and with one batch, rounds times each.
bool compare(const fs::path& work, const fs::path& tree, int rounds, Result& result) {
    for (int round = 0; round < rounds; ++round) {
        const fs::path byCp = work / ("cp" + std::to_string(round));
        const fs::path byBatch = work / ("batch" + std::to_string(round));
        bool ok = true;
        result.reference = std::min(result.reference, timed([&] { ok = cpTree(tree, byCp); }));
        if (!ok) {
            std::fprintf(stderr, "cp -r failed\n");
            return false;
        }
        vexa::Tvx_FileOperation op;
        op.SetOptions({vexa::fofNoConfirmation, vexa::fofSilent});
        op.Operations().AddCopyOperation(tree.string(), byBatch.string());
        long reports = 0;
        op.OnProgressAction = [&](vexa::Tvx_FileOperation&, std::int32_t, std::int32_t,
                                  const vexa::Ivx_FileOperationProgressInfo&) { ++reports; };
        result.batch = std::min(result.batch, timed([&] { ok = op.Execute(); }));
        result.reports = reports;
        if (!ok) {
            std::fprintf(stderr, "batch copy failed\n");
            return false;
        }
        fs::remove_all(byCp);
        fs::remove_all(byBatch);
    }
    return true;
}

void print(const char* title, double megabytes, const Result& r) {
    std::printf("%s\n", title);
    std::printf("  cp -r                 %8.3f s  %8.1f MiB/s\n", r.reference, megabytes / r.reference);
    std::printf("  batch copy            %8.3f s  %8.1f MiB/s  (%ld progress reports)\n", r.batch,
                megabytes / r.batch, r.reports);
    std::printf("  ratio batch/cp -r     %8.2f\n", r.batch / r.reference);
}

}  // namespace

int main() {
    vexa::test::TempDir dir("vexa-shell-bench");

    const int smallFiles = 10000, folders = 100;
    const std::string fourKiB(4096, 's');
    for (int i = 0; i < smallFiles; ++i)
        vexa::test::writeFile(dir / ("small/d" + std::to_string(i % folders) + "/f" + std::to_string(i)), fourKiB);
    Result small;
    if (!compare(dir.path(), dir / "small", 5, small)) return 1;
    print("many small files: 10000 files of 4 KiB in 100 folders", smallFiles * 4.0 / 1024.0, small);

    const int largeFiles = 300;
    const std::string sixtyFourKiB(64 << 10, 'l');
    for (int i = 0; i < largeFiles; ++i)
        vexa::test::writeFile(dir / ("large/sub" + std::to_string(i % 10) + "/f" + std::to_string(i)), sixtyFourKiB);
    vexa::test::writeFile(dir / "large/large.bin", std::string(128 << 20, 'l'));
    Result large;
    if (!compare(dir.path(), dir / "large", 3, large)) return 1;
    print("few large files: 300 files of 64 KiB and one of 128 MiB", largeFiles * 64.0 / 1024.0 + 128.0, large);
    return 0;
}
