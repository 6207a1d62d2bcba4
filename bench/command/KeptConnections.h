/*
 * Measures a command server under many open connections at once. The calling thread opens the
 * connections and starts one client thread for each, then releases them together through a shared
 * flag. Each client times its own exchanges into its own row. After the joins, the rows are merged
 * and sorted into one set of figures.
 */
#pragma once
// Many clients that keep their connection and send one exchange after another on it, all
// at once: the exchanges per second, the 99th percentile of an exchange's time, and the
// connection threads the server made for them.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "framework/net/FrameIO.h"
#include "framework/net/TcpConnection.h"
#include "mailservice/command/CommandNumbers.h"

namespace vexa::bench {

// Look at failed first: an exchange with a wrong reply is still timed and counted in the other two
// figures.
struct KeptFigures {
    double perSecond = 0;
    double p99Ms = 0;
    bool failed = false;
};

inline KeptFigures keptConnections(std::uint16_t aPort, int aConnections, int aExchanges) {
    using Clock = std::chrono::steady_clock;
    std::vector<std::unique_ptr<TTcpConnection>> connections;
    for (int i = 0; i < aConnections; ++i)
        connections.push_back(TTcpConnection::Connect("127.0.0.1", aPort, std::chrono::seconds(5)));
    // Sized before the threads start, so each thread's reference to its row stays valid and the
    // rows need no lock.
    std::vector<std::vector<double>> times(static_cast<std::size_t>(aConnections));
    std::atomic<bool> go{false};
    std::atomic<bool> failed{false};
    std::vector<std::thread> clients;
    for (int i = 0; i < aConnections; ++i)
        clients.emplace_back([&, i] {
            TTcpConnection& c = *connections[static_cast<std::size_t>(i)];
            c.SetReadTimeout(std::chrono::seconds(30));
            TFrameIO io(c);
            auto& mine = times[static_cast<std::size_t>(i)];
            while (!go.load()) std::this_thread::yield();
            // An exception leaving a thread would end the program; here it ends this client's run,
            // and its earlier times still count.
            try {
                for (int k = 0; k < aExchanges; ++k) {
                    const auto start = Clock::now();
                    std::string echo;
                    io.WriteSignature("");
                    bool ok = io.ReadCode(echo) == rcOK;
                    io.WriteCode(cmdCheckConnection, "");
                    ok = ok && io.ReadCode(echo) == rcOK && io.ReadCode(echo) == rcResult && io.ReadBoolean();
                    if (!ok) failed = true;
                    mine.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
                }
            } catch (const std::exception&) {
                failed = true;
            }
        });
    // Read before the flag is set, so no exchange can begin ahead of the clock.
    const auto start = Clock::now();
    go = true;
    for (auto& t : clients) t.join();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::vector<double> all;
    for (const auto& t : times) all.insert(all.end(), t.begin(), t.end());
    std::sort(all.begin(), all.end());
    KeptFigures f;
    f.failed = failed.load();
    f.perSecond = static_cast<double>(all.size()) / seconds;
    // With 200 x 50 = 10000 times the index is 9900, which leaves 99 slower exchanges above it.
    f.p99Ms = all.empty() ? 0 : all[std::min(all.size() - 1, all.size() * 99 / 100)];
    return f;
}

}  // namespace vexa::bench
