#include "framework/process/CPUInfo.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace vexa {

namespace fs = std::filesystem;

namespace {

std::optional<std::string> readLine(const fs::path& file) {
    std::ifstream in(file);
    std::string line;
    if (!in || !std::getline(in, line)) return std::nullopt;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' '))
        line.pop_back();
    return line;
}

std::optional<long long> readNumber(const fs::path& file) {
    const auto line = readLine(file);
    if (!line || line->empty()) return std::nullopt;
    try {
        std::size_t used = 0;
        const long long v = std::stoll(*line, &used);
        return v;
    } catch (...) {
        return std::nullopt;
    }
}

// "0-3,5,7-8" as a list of numbers.
std::vector<int> parseCpuList(const std::string& text) {
    std::vector<int> cpus;
    std::stringstream ss(text);
    for (std::string part; std::getline(ss, part, ',');) {
        if (part.empty()) continue;
        try {
            const auto dash = part.find('-');
            const int first = std::stoi(part.substr(0, dash));
            const int last = dash == std::string::npos ? first : std::stoi(part.substr(dash + 1));
            for (int c = first; c <= last; ++c) cpus.push_back(c);
        } catch (...) {
        }
    }
    return cpus;
}

std::uint64_t maskOf(const std::vector<int>& cpus) {
    std::uint64_t mask = 0;
    for (int c : cpus)
        if (c >= 0 && c < 64) mask |= std::uint64_t{1} << c;
    return mask;
}

fs::path cpuDir(const std::string& root) {
    return fs::path(root) / "devices/system/cpu";
}

// The online processors (those the system shows when it has no "online" list).
std::vector<int> onlineCpus(const std::string& root) {
    if (const auto online = readLine(cpuDir(root) / "online")) return parseCpuList(*online);
    std::vector<int> cpus;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(cpuDir(root), ec)) {
        const std::string name = entry.path().filename().string();
        if (name.size() > 3 && name.rfind("cpu", 0) == 0 &&
            std::all_of(name.begin() + 3, name.end(), [](char ch) { return ch >= '0' && ch <= '9'; }))
            cpus.push_back(std::stoi(name.substr(3)));
    }
    std::sort(cpus.begin(), cpus.end());
    return cpus;
}

long long cacheSizeBytes(const std::string& text) {
    if (text.empty()) return 0;
    long long v = 0;
    try {
        v = std::stoll(text);
    } catch (...) {
        return 0;
    }
    switch (text.back()) {
        case 'K':
            return v * 1024;
        case 'M':
            return v * 1024 * 1024;
        case 'G':
            return v * 1024 * 1024 * 1024;
        default:
            return v;
    }
}

std::uint64_t threadMask() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return 0;
    std::uint64_t mask = 0;
    for (int c = 0; c < 64; ++c)
        if (CPU_ISSET(c, &set)) mask |= std::uint64_t{1} << c;
    return mask;
}

std::string cpuVendor() {
#if defined(__x86_64__) || defined(__i386__)
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (__get_cpuid(0, &eax, &ebx, &ecx, &edx)) {
        char text[13];
        std::memcpy(text, &ebx, 4);
        std::memcpy(text + 4, &edx, 4);
        std::memcpy(text + 8, &ecx, 4);
        text[12] = '\0';
        return text;
    }
#endif
    std::ifstream in("/proc/cpuinfo");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("vendor_id", 0) != 0) continue;
        const auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string v = line.substr(colon + 1);
        v.erase(0, v.find_first_not_of(" \t"));
        return v;
    }
    return {};
}

struct TSummary {
    int processorCount = 0;
    int logical = 0;
    int numaNodes = 0;
    int cores = 0;
    int packages = 0;
    int cacheCount[4] = {0, 0, 0, 0};
    std::int64_t cacheSize[4] = {0, 0, 0, 0};
    std::string vendor;
    std::uint64_t systemMask = 0;
};

TSummary collectSummary(const std::string& root) {
    TSummary s;
    const std::vector<int> cpus = onlineCpus(root);
    s.processorCount = static_cast<int>(cpus.size());
    if (s.processorCount == 0)
        s.processorCount = static_cast<int>(std::max(1L, sysconf(_SC_NPROCESSORS_ONLN)));
    s.logical = s.processorCount;
    s.systemMask = cpus.empty() ? threadMask() : maskOf(cpus);

    std::set<std::pair<long long, long long>> cores;
    std::set<long long> packages;
    std::set<std::string> caches;
    int coresWithoutTopology = 0;
    for (int c : cpus) {
        const fs::path dir = cpuDir(root) / ("cpu" + std::to_string(c));
        const auto package = readNumber(dir / "topology/physical_package_id");
        const auto core = readNumber(dir / "topology/core_id");
        if (package && core) {
            cores.insert({*package, *core});
            packages.insert(*package);
        } else {
            ++coresWithoutTopology;
        }
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(dir / "cache", ec)) {
            if (entry.path().filename().string().rfind("index", 0) != 0) continue;
            const auto level = readNumber(entry.path() / "level");
            if (!level || *level < 1 || *level > 3) continue;
            const std::string type = readLine(entry.path() / "type").value_or("");
            const std::string shared = readLine(entry.path() / "shared_cpu_list").value_or(std::to_string(c));
            // One cache serves every processor of its shared list: count it once.
            if (!caches.insert(std::to_string(*level) + "/" + type + "/" + shared).second) continue;
            s.cacheCount[*level] += 1;
            s.cacheSize[*level] += cacheSizeBytes(readLine(entry.path() / "size").value_or(""));
        }
    }
    s.cores = static_cast<int>(cores.size()) + coresWithoutTopology;
    if (s.cores == 0) s.cores = s.logical;
    s.packages = std::max<int>(1, static_cast<int>(packages.size()));

    int nodes = 0;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(fs::path(root) / "devices/system/node", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.size() > 4 && name.rfind("node", 0) == 0 &&
            std::isdigit(static_cast<unsigned char>(name[4])))
            ++nodes;
    }
    s.numaNodes = std::max(1, nodes);
    s.vendor = cpuVendor();
    return s;
}

// Classes from a figure per processor: ascending, a new class when a figure exceeds
// the lowest one of the current class by more than 15%.
std::vector<std::pair<std::uint8_t, std::uint64_t>> classesByFigure(const std::map<int, long long>& figures) {
    std::vector<std::pair<long long, int>> sorted;
    for (const auto& [cpu, figure] : figures) sorted.push_back({figure, cpu});
    std::sort(sorted.begin(), sorted.end());
    std::vector<std::pair<std::uint8_t, std::uint64_t>> entries;
    long long groupLow = 0;
    for (const auto& [figure, cpu] : sorted) {
        if (entries.empty() || figure * 100 > groupLow * 115) {
            if (entries.size() == 255) break;
            entries.push_back({static_cast<std::uint8_t>(entries.size()), 0});
            groupLow = figure;
        }
        if (cpu < 64) entries.back().second |= std::uint64_t{1} << cpu;
    }
    return entries;
}

struct TCpuState {
    std::mutex mutex;
    bool collected = false;
    TSummary summary;
    std::unique_ptr<TCPUInfo::TProcessorEfficiencyClasses> classes;
};

TCpuState& cpuState() {
    static TCpuState s;
    return s;
}

// Collects once; the state is marked collected before the figures are read, so a
// failing collection is not repeated.
TCpuState& collected() {
    TCpuState& s = cpuState();
    std::lock_guard lock(s.mutex);
    if (!s.collected) {
        s.collected = true;
        s.classes.reset();
        s.summary = collectSummary("/sys");
        s.classes = std::make_unique<TCPUInfo::TProcessorEfficiencyClasses>();
    }
    return s;
}

}  // namespace

TCPUInfo::TProcessorEfficiencyClasses::TProcessorEfficiencyClasses() : root_("/sys"), live_(true) {
    Collect();
}

TCPUInfo::TProcessorEfficiencyClasses::TProcessorEfficiencyClasses(const std::string& sysfsRoot,
                                                                   std::uint64_t systemMask)
    : root_(sysfsRoot), systemMask_(systemMask), live_(false) {
    Collect();
}

void TCPUInfo::TProcessorEfficiencyClasses::Collect() {
    entries_.clear();
    const std::vector<int> cpus = onlineCpus(root_);
    const std::uint64_t systemMask = live_ ? (cpus.empty() ? threadMask() : maskOf(cpus)) : systemMask_;
    entries_.push_back({0, systemMask});

    // Hybrid processors whose kernel tells the core types apart.
    const fs::path devices = fs::path(root_) / "devices";
    const auto atoms = readLine(devices / "cpu_atom/cpus");
    const auto bigCores = readLine(devices / "cpu_core/cpus");
    if (atoms && bigCores) {
        std::vector<std::pair<std::uint8_t, std::uint64_t>> entries;
        const std::uint64_t atomMask = maskOf(parseCpuList(*atoms)) & systemMask;
        const std::uint64_t coreMask = maskOf(parseCpuList(*bigCores)) & systemMask;
        if (atomMask) entries.push_back({0, atomMask});
        if (coreMask) entries.push_back({1, coreMask});
        if (!entries.empty()) entries_ = entries;
        return;
    }

    for (const char* figureFile : {"cpu_capacity", "cpufreq/cpuinfo_max_freq"}) {
        std::map<int, long long> figures;
        for (int c : cpus) {
            if (c >= 64) continue;
            if (const auto v = readNumber(cpuDir(root_) / ("cpu" + std::to_string(c)) / figureFile))
                figures[c] = *v;
            else {
                figures.clear();
                break;
            }
        }
        if (figures.empty()) continue;
        entries_ = classesByFigure(figures);
        return;
    }
}

std::string TCPUInfo::TProcessorEfficiencyClasses::AsText() const {
    std::string text;
    for (const auto& [cls, mask] : entries_) {
        if (!text.empty()) text += "\r\n";
        text += "EfficiencyClass " + std::to_string(cls) + " : " + std::to_string(CountProcessors(mask)) +
                " cores (higher more power)";
    }
    return text;
}

int TCPUInfo::ProcessorCount() {
    return collected().summary.processorCount;
}
int TCPUInfo::LogicalProcessorCount() {
    return collected().summary.logical;
}
int TCPUInfo::NumaNodeCount() {
    return collected().summary.numaNodes;
}
int TCPUInfo::ProcessorCoreCount() {
    return collected().summary.cores;
}
int TCPUInfo::ProcessorPackageCount() {
    return collected().summary.packages;
}
int TCPUInfo::CacheCount(int level) {
    return level >= 1 && level <= 3 ? collected().summary.cacheCount[level] : 0;
}
std::int64_t TCPUInfo::CacheSize(int level) {
    return level >= 1 && level <= 3 ? collected().summary.cacheSize[level] : 0;
}
bool TCPUInfo::HyperThreading() {
    const TSummary& s = collected().summary;
    return s.cores < s.logical;
}
std::string TCPUInfo::Vendor() {
    return collected().summary.vendor;
}
const TCPUInfo::TProcessorEfficiencyClasses& TCPUInfo::EfficiencyClasses() {
    return *collected().classes;
}

int TCPUInfo::CountProcessors(std::uint64_t Mask) {
    return std::popcount(Mask);
}

std::uint64_t TCPUInfo::SystemAffinityMask() {
    return collected().summary.systemMask;
}
std::uint64_t TCPUInfo::ProcessAffinityMask() {
    return threadMask();
}

std::uint64_t TCPUInfo::PerformanceProcessorMask() {
    const auto& entries = EfficiencyClasses().Entries();
    return entries.empty() ? 0 : entries.back().second & SystemAffinityMask();
}

std::uint64_t TCPUInfo::EfficiencyProcessorMask() {
    const auto& entries = EfficiencyClasses().Entries();
    std::uint64_t mask = 0;
    for (std::size_t i = 0; i + 1 < entries.size(); ++i) mask |= entries[i].second;
    return mask & SystemAffinityMask();
}

int TCPUInfo::PerformanceProcessorCount() {
    return CountProcessors(PerformanceProcessorMask());
}
int TCPUInfo::EfficiencyProcessorCount() {
    return CountProcessors(EfficiencyProcessorMask());
}

bool TCPUInfo::SetProcessAffinity(std::uint64_t Mask) {
    if (Mask == 0) return false;
    if (threadMask() == Mask) return true;
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int c = 0; c < 64; ++c)
        if (Mask & (std::uint64_t{1} << c)) CPU_SET(c, &set);
    // The affinity belongs to each thread here: apply it to every thread of the
    // process (threads started later inherit it from their creator).
    if (sched_setaffinity(0, sizeof set, &set) != 0) return false;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc/self/task", ec)) {
        try {
            const pid_t tid = static_cast<pid_t>(std::stol(entry.path().filename().string()));
            sched_setaffinity(tid, sizeof set, &set);  // a thread that ended meanwhile is no error
        } catch (...) {
        }
    }
    return threadMask() == Mask;
}

bool TCPUInfo::UseAllProcessors() {
    return SetProcessAffinity(SystemAffinityMask());
}
bool TCPUInfo::UsePerformanceProcessors() {
    return SetProcessAffinity(PerformanceProcessorMask());
}
bool TCPUInfo::UseEfficiencyProcessors() {
    return SetProcessAffinity(EfficiencyProcessorMask());
}

void TCPUInfo::Reset() {
    TCpuState& s = cpuState();
    std::lock_guard lock(s.mutex);
    s.collected = false;
}

}  // namespace vexa
