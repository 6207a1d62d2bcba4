#pragma once
// The commands with one database argument (15104, 15105, 15106) as a peer sends them:
// each on a fresh connection, signature first; and the rows the benchmarks print them
// in. Shared by the command benchmarks.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "framework/net/FrameIO.h"
#include "framework/net/TcpConnection.h"

namespace vexa::bench {

// One command on a fresh connection; its boolean result (false also for a refused one).
inline bool databaseCommand(std::uint16_t aPort, std::int64_t aCommand, const std::string& aDatabase) {
    auto c = TTcpConnection::Connect("127.0.0.1", aPort, std::chrono::seconds(2));
    TFrameIO io(*c);
    std::string echo;
    io.WriteSignature("");
    if (io.ReadCode(echo) != rcOK) return false;
    io.WriteCode(aCommand, "");
    if (io.ReadCode(echo) != rcOK) return false;
    io.WriteString(aDatabase);
    if (io.ReadCode(echo) != rcResult) return false;
    return io.ReadBoolean();
}

// Milliseconds per call of the command over aRounds calls; ends the program when a call fails.
inline double commandMillis(std::uint16_t aPort, std::int64_t aCommand, const std::string& aDatabase, int aRounds) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < aRounds; ++i)
        if (!databaseCommand(aPort, aCommand, aDatabase)) {
            std::fprintf(stderr, "command %lld on %s failed\n", static_cast<long long>(aCommand), aDatabase.c_str());
            std::exit(1);
        }
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() / aRounds;
}

// A figure with one connection and with many, and their ratio, as one table row.
inline void printRatioRow(const char* aName, double aOne, double aMany) {
    std::printf("%-46s %12.2f %12.2f %7.1fx\n", aName, aOne, aMany, aOne > 0 ? aMany / aOne : 0.0);
}

}  // namespace vexa::bench
