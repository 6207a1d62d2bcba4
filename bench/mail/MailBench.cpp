// mail_bench [send|retrieve|all] [N] [message bytes]
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <string>

#include "bench/mail/BenchParts.h"

namespace vexa::bench {

Usage currentUsage() {
    rusage ru{};
    ::getrusage(RUSAGE_SELF, &ru);
    Usage u;
    u.cpuMs = (ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1000.0 + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1000.0;
    u.peakRssKib = ru.ru_maxrss;
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) u.peakRssKib = std::strtol(line.c_str() + 6, nullptr, 10);
        else if (line.rfind("VmRSS:", 0) == 0) u.rssKib = std::strtol(line.c_str() + 6, nullptr, 10);
    }
    return u;
}

void resetPeak() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

void report(const std::string& part, std::size_t messages, double wallMs, const Usage& before, const Usage& after) {
    const double n = messages ? static_cast<double>(messages) : 1.0;
    std::printf("%-10s N=%-7zu wall=%9.1f ms  %9.1f msg/s  cpu=%7.3f ms/msg  peak_rss=%ld KiB  peak_growth=%ld KiB\n",
                part.c_str(), messages, wallMs, messages / (wallMs / 1000.0), (after.cpuMs - before.cpuMs) / n,
                after.peakRssKib, after.peakRssKib - before.rssKib);
    std::fflush(stdout);
}

}  // namespace vexa::bench

int main(int argc, char** argv) {
    using namespace vexa::bench;
    const std::string part = argc > 1 ? argv[1] : "all";
    BenchArgs args;
    if (argc > 2) args.messages = std::strtoul(argv[2], nullptr, 10);
    if (argc > 3) args.messageBytes = std::strtoul(argv[3], nullptr, 10);
    try {
        int rc = 0;
        if (part == "send" || part == "all") rc |= runSendBench(args);
        if (part == "retrieve" || part == "all") {
            if (runRetrieveBench) rc |= runRetrieveBench(args);
            else std::printf("retrieve   (not built into this program)\n");
        }
        return rc;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "mail_bench: %s\n", e.what());
        return 1;
    }
}
