// Copies one tree (many small files and one large file) with the batch file operations
// and with std::filesystem::copy, and prints both times and their ratio. The batch
// writes every file under a temporary name, flushes it and renames it into place, so
// the ratio shows what the no-half-written-target guarantee costs.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "framework/shell/FileOperation.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;

namespace {

double seconds(const std::chrono::steady_clock::duration& d) { return std::chrono::duration<double>(d).count(); }

template <typename F>
double timed(F&& f) {
    const auto start = std::chrono::steady_clock::now();
    f();
    return seconds(std::chrono::steady_clock::now() - start);
}

}  // namespace

int main() {
    vexa::test::TempDir dir("vexa-shell-bench");
    const int smallFiles = 300;
    const std::string small(64 << 10, 's');
    for (int i = 0; i < smallFiles; ++i)
        vexa::test::writeFile(dir / ("tree/sub" + std::to_string(i % 10) + "/f" + std::to_string(i)), small);
    vexa::test::writeFile(dir / "tree/large.bin", std::string(128 << 20, 'l'));
    const double megabytes = (smallFiles * 64.0 / 1024.0) + 128.0;

    const double reference = timed([&] { fs::copy(dir / "tree", dir / "reference", fs::copy_options::recursive); });

    vexa::Tvx_FileOperation op;
    op.SetOptions({vexa::fofNoConfirmation, vexa::fofSilent});
    op.Operations().AddCopyOperation((dir / "tree").string(), (dir / "batch/tree").string());
    long reports = 0;
    op.OnProgressAction = [&](vexa::Tvx_FileOperation&, std::int32_t, std::int32_t, const vexa::Ivx_FileOperationProgressInfo&) {
        ++reports;
    };
    bool ok = false;
    const double batch = timed([&] { ok = op.Execute(); });
    if (!ok) {
        std::fprintf(stderr, "batch copy failed\n");
        return 1;
    }
    std::printf("tree of %d files, %.0f MiB\n", smallFiles + 1, megabytes);
    std::printf("std::filesystem::copy   %8.3f s  %8.1f MiB/s\n", reference, megabytes / reference);
    std::printf("batch copy              %8.3f s  %8.1f MiB/s  (%ld progress reports)\n", batch, megabytes / batch,
                reports);
    std::printf("ratio batch/reference   %8.2f\n", batch / reference);
    return 0;
}
