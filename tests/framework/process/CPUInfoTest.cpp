#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "framework/process/ApplicationParamList.h"
#include "framework/process/CPUInfo.h"
#include "framework/process/TempFolders.h"
#include "platform/service/ProgramArgs.h"
#include "tests/framework/process/ProcessSandbox.h"

namespace vexa {
namespace {

namespace fs = std::filesystem;

std::uint64_t maskOfThisThread() {
    cpu_set_t set;
    CPU_ZERO(&set);
    sched_getaffinity(0, sizeof set, &set);
    std::uint64_t mask = 0;
    for (int c = 0; c < 64; ++c)
        if (CPU_ISSET(c, &set)) mask |= std::uint64_t{1} << c;
    return mask;
}

TEST(CPUInfoTest, SummaryOfThisMachine) {
    EXPECT_EQ(TCPUInfo::ProcessorCount(), static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN)));
    EXPECT_EQ(TCPUInfo::LogicalProcessorCount(), TCPUInfo::ProcessorCount());
    EXPECT_GE(TCPUInfo::ProcessorCoreCount(), 1);
    EXPECT_LE(TCPUInfo::ProcessorCoreCount(), TCPUInfo::LogicalProcessorCount());
    EXPECT_EQ(TCPUInfo::HyperThreading(), TCPUInfo::ProcessorCoreCount() < TCPUInfo::LogicalProcessorCount());
    EXPECT_GE(TCPUInfo::ProcessorPackageCount(), 1);
    EXPECT_GE(TCPUInfo::NumaNodeCount(), 1);
    EXPECT_EQ(TCPUInfo::CountProcessors(TCPUInfo::SystemAffinityMask()),
              std::min(TCPUInfo::ProcessorCount(), 64));
    if (fs::exists("/sys/devices/system/cpu/cpu0/cache/index0")) {
        EXPECT_GE(TCPUInfo::CacheCount(1), 1);
        EXPECT_GT(TCPUInfo::CacheSize(1), 0);
    }
    // Every logical processor is counted once per level-1 data cache at most.
    EXPECT_LE(TCPUInfo::CacheCount(1), 2 * TCPUInfo::LogicalProcessorCount());

    std::ifstream cpuinfo("/proc/cpuinfo");
    for (std::string line; std::getline(cpuinfo, line);) {
        if (line.rfind("vendor_id", 0) != 0) continue;
        EXPECT_EQ(TCPUInfo::Vendor(), line.substr(line.find(':') + 2));
        break;
    }
}

TEST(CPUInfoTest, CountProcessorsCountsAll64Bits) {
    EXPECT_EQ(TCPUInfo::CountProcessors(~std::uint64_t{0}), 64);
    EXPECT_EQ(TCPUInfo::CountProcessors((std::uint64_t{1} << 63) | 1), 2);
    EXPECT_EQ(TCPUInfo::CountProcessors(0), 0);
}

// A sysfs tree with eight processors and a figure per processor.
void writeCpus(const fs::path& root, const std::string& figureFile, const std::vector<long>& figures) {
    const fs::path cpu = root / "devices/system/cpu";
    test::writeFile(cpu / "online", "0-" + std::to_string(figures.size() - 1) + "\n");
    for (std::size_t i = 0; i < figures.size(); ++i)
        if (!figureFile.empty())
            test::writeFile(cpu / ("cpu" + std::to_string(i)) / figureFile,
                            std::to_string(figures[i]) + "\n");
}

TEST(CPUInfoTest, EfficiencyClassesFromTheKernelsFigures) {
    const struct {
        std::string name, figureFile;
        std::vector<long> figures;
        std::string hybridAtoms, hybridCores;
        std::string text;
        std::uint64_t performance, efficiency;
    } cases[] = {
        {"equal capacity",
         "cpu_capacity",
         {1024, 1024, 1024, 1024},
         "",
         "",
         "EfficiencyClass 0 : 4 cores (higher more power)",
         0xF,
         0},
        {"big.LITTLE",
         "cpu_capacity",
         {446, 446, 446, 446, 1024, 1024, 1024, 1024},
         "",
         "",
         "EfficiencyClass 0 : 4 cores (higher more power)\r\nEfficiencyClass 1 : 4 cores (higher more power)",
         0xF0,
         0x0F},
        {"three clusters",
         "cpu_capacity",
         {160, 160, 160, 160, 700, 700, 1024, 1024},
         "",
         "",
         "EfficiencyClass 0 : 4 cores (higher more power)\r\nEfficiencyClass 1 : 2 cores (higher more "
         "power)\r\n"
         "EfficiencyClass 2 : 2 cores (higher more power)",
         0xC0,
         0x3F},
        {"favoured cores",
         "cpufreq/cpuinfo_max_freq",
         {4500000, 4700000, 4500000, 4600000},
         "",
         "",
         "EfficiencyClass 0 : 4 cores (higher more power)",
         0xF,
         0},
        {"hybrid",
         "",
         {0, 0, 0, 0, 0, 0},
         "4-5\n",
         "0-3\n",
         "EfficiencyClass 0 : 2 cores (higher more power)\r\nEfficiencyClass 1 : 4 cores (higher more power)",
         0x0F,
         0x30},
        {"nothing known", "", {0, 0, 0}, "", "", "EfficiencyClass 0 : 3 cores (higher more power)", 0x7, 0},
    };
    for (const auto& c : cases) {
        test::TempDir root;
        writeCpus(root.path(), c.figureFile, c.figures);
        if (!c.hybridAtoms.empty()) {
            test::writeFile(root / "devices/cpu_atom/cpus", c.hybridAtoms);
            test::writeFile(root / "devices/cpu_core/cpus", c.hybridCores);
        }
        const std::uint64_t systemMask = (std::uint64_t{1} << c.figures.size()) - 1;
        TCPUInfo::TProcessorEfficiencyClasses classes(root.path().string(), systemMask);
        EXPECT_EQ(classes.AsText(), c.text) << c.name;
        // Performance: the highest class; efficiency: all lower ones.
        std::uint64_t efficiency = 0;
        for (int i = 0; i + 1 < classes.Count(); ++i) efficiency |= classes.Entries()[i].second;
        EXPECT_EQ(classes.Entries().back().second, c.performance) << c.name;
        EXPECT_EQ(efficiency, c.efficiency) << c.name;
    }
}

TEST(CPUInfoTest, SetAndRestoreTheAffinityOfEveryThread) {
    const std::uint64_t original = TCPUInfo::ProcessAffinityMask();
    ASSERT_NE(original, 0u);
    EXPECT_TRUE(TCPUInfo::SetProcessAffinity(original));  // in force already
    EXPECT_FALSE(TCPUInfo::SetProcessAffinity(0));

    // A thread that runs already must follow the process's new mask.
    std::atomic<int> phase{0};
    std::atomic<std::uint64_t> seen{0};
    std::thread other([&] {
        phase = 1;
        while (phase.load() != 2) std::this_thread::yield();
        seen = maskOfThisThread();
        phase = 3;
    });
    while (phase.load() != 1) std::this_thread::yield();

    const std::uint64_t single = original & (~original + 1);  // the lowest allowed processor
    EXPECT_TRUE(TCPUInfo::SetProcessAffinity(single));
    EXPECT_EQ(TCPUInfo::ProcessAffinityMask(), single);
    phase = 2;
    while (phase.load() != 3) std::this_thread::yield();
    other.join();
    EXPECT_EQ(seen.load(), single);

    // A processor that is not there is refused (or applied only in part).
    if (TCPUInfo::ProcessorCount() < 64) {
        EXPECT_FALSE(TCPUInfo::SetProcessAffinity(std::uint64_t{1} << 63));
    }
    EXPECT_TRUE(TCPUInfo::SetProcessAffinity(original));
    EXPECT_EQ(TCPUInfo::ProcessAffinityMask(), original);
}

TEST(CPUInfoTest, WithoutEfficiencyClassesAllProcessorsArePerformanceProcessors) {
    if (TCPUInfo::EfficiencyClasses().Count() != 1) GTEST_SKIP() << "hybrid processor";
    EXPECT_EQ(TCPUInfo::PerformanceProcessorMask(), TCPUInfo::SystemAffinityMask());
    EXPECT_EQ(TCPUInfo::EfficiencyProcessorCount(), 0);
}

TEST(CPUInfoTest, AffinityStartParameter) {
    test::ProcessSandbox sandbox;
    const std::uint64_t original = TCPUInfo::ProcessAffinityMask();
    const std::uint64_t single = original & (~original + 1);
    const struct {
        std::string param;
        std::uint64_t expected;
    } cases[] = {
        {"/PROCESSAFFINITYMASK:" + std::to_string(single), single},
        {"/PROCESSAFFINITYMASK: a ", TCPUInfo::SystemAffinityMask()},
        {"/PROCESSAFFINITYMASK:$0x", TCPUInfo::SystemAffinityMask()},  // no number: unchanged
        {"/PROCESSAFFINITYMASK:e", TCPUInfo::EfficiencyProcessorCount() > 0
                                       ? TCPUInfo::EfficiencyProcessorMask()
                                       : TCPUInfo::SystemAffinityMask()},
        {"/PROCESSAFFINITYMASK:P", TCPUInfo::PerformanceProcessorMask()},
    };
    for (const auto& c : cases) {
        platform::ProgramArgs::Set(std::vector<std::string>{c.param});
        ProcessProcsInitialization();
        TApplicationParamList list;
        EXPECT_EQ(TCPUInfo::ProcessAffinityMask(), c.expected) << c.param;
    }
    platform::ProgramArgs::Set(std::vector<std::string>{});
    EXPECT_TRUE(TCPUInfo::SetProcessAffinity(original));
}

}  // namespace
}  // namespace vexa
