// mail_bench [send|retrieve|all] [N] [message bytes]
// send: ours and Postfix's smtp-source taking turns into Postfix's smtp-sink, the best of five
// rounds each (default N 2000);
// retrieve: ours, a Python imaplib loop and one bulk FETCH, all from one Dovecot (default N 500).
// Each figure stands beside its reference from the same run; a run whose server did not take
// or hand over every message fails instead of printing a rate.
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

double report(const std::string& part, std::size_t messages, double wallMs, const Usage& before, const Usage& after) {
    const double n = messages ? static_cast<double>(messages) : 1.0;
    const double rate = messages / (wallMs / 1000.0);
    std::printf("%-16s N=%-7zu wall=%9.1f ms  %9.1f msg/s  cpu=%7.3f ms/msg  peak_rss=%ld KiB  peak_growth=%ld KiB\n",
                part.c_str(), messages, wallMs, rate, (after.cpuMs - before.cpuMs) / n, after.peakRssKib,
                after.peakRssKib - before.rssKib);
    std::fflush(stdout);
    return rate;
}

double reportReference(const std::string& part, std::size_t messages, double wallMs, double cpuMs) {
    const double n = messages ? static_cast<double>(messages) : 1.0;
    const double rate = messages / (wallMs / 1000.0);
    std::printf("%-16s N=%-7zu wall=%9.1f ms  %9.1f msg/s  cpu=%7.3f ms/msg  (reference, another process)\n",
                part.c_str(), messages, wallMs, rate, cpuMs / n);
    std::fflush(stdout);
    return rate;
}

double childrenCpuMs() {
    rusage ru{};
    ::getrusage(RUSAGE_CHILDREN, &ru);
    return (ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1000.0 + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1000.0;
}

void reportRatio(const std::string& label, double ours, double reference) {
    std::printf("ratio %-28s = %6.2f  (ours %.1f msg/s, reference %.1f msg/s)\n", label.c_str(),
                reference > 0 ? ours / reference : 0.0, ours, reference);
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
