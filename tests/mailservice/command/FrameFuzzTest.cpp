// Seeded random-frame driver for the command server's frame reader: valid exchanges,
// mutated ones and garbage, each on its own connection. The server must answer a normal
// client afterwards and stay bounded in memory. VEXA_FUZZ_SEED and VEXA_FUZZ_ITERATIONS
// change the run (the CI run is the fixed default).
#include <cstdlib>
#include <fstream>
#include <random>

#include "framework/net/ComSignature.h"
#include "mailservice/command/CommandNumbers.h"
#include "tests/mailservice/command/CommandFixture.h"

using namespace vexa;
using namespace std::chrono_literals;

namespace {

unsigned long envOr(const char* name, unsigned long fallback) {
    const char* v = std::getenv(name);
    return v && *v ? std::strtoul(v, nullptr, 10) : fallback;
}

class Frames {
public:
    explicit Frames(std::mt19937_64& rng) : rng_(rng) {}

    std::string exchange() {
        std::string out;
        if (chance(90)) {
            const auto sig = TComSignature::Signature().toBytes();
            out.append(reinterpret_cast<const char*>(sig.data()), sig.size());
        } else {
            out += bytes(16);
        }
        out += string();
        static const std::int64_t commands[] = {cmdCheckConnection, cmdVersionInfo, cmdGetCurrentState,
                                                cmdGetConnectionSettings, cmdDeleteConnectionSettings,
                                                cmdCheckConnectionSettings, cmdUpdateConnectionSettings,
                                                cmdBeginRestore, cmdEndRestore, 15109, 0, -1};
        out += int64(chance(85) ? commands[pick(std::size(commands))] : static_cast<std::int64_t>(rng_()));
        out += string();
        for (int i = 0, n = static_cast<int>(pick(3)); i < n; ++i) out += chance(50) ? string() : int64(rng_());
        // Mutations: flipped bytes, a cut, trailing garbage.
        if (chance(30))
            for (int i = 0, n = 1 + static_cast<int>(pick(4)); i < n && !out.empty(); ++i)
                out[pick(out.size())] ^= static_cast<char>(1 + pick(255));
        if (chance(20)) out.resize(pick(out.size() + 1));
        if (chance(10)) out += bytes(pick(64));
        return out;
    }

private:
    bool chance(unsigned percent) { return pick(100) < percent; }
    std::size_t pick(std::size_t n) { return n ? static_cast<std::size_t>(rng_() % n) : 0; }
    std::string bytes(std::size_t n) {
        std::string s(n, '\0');
        for (auto& c : s) c = static_cast<char>(rng_());
        return s;
    }
    std::string int64(std::uint64_t v) {
        std::string s(8, '\0');
        for (auto& c : s) {
            c = static_cast<char>(v & 0xFF);
            v >>= 8;
        }
        return s;
    }
    std::string int64(std::int64_t v) { return int64(static_cast<std::uint64_t>(v)); }
    std::string string() {
        std::uint32_t n;
        std::string body;
        switch (pick(6)) {
            case 0: n = 0xFFFFFFFFu - static_cast<std::uint32_t>(pick(16)); break;  // oversize counts
            case 1: n = (16u << 20) + 1; break;
            case 2: body = "*"; n = 1; break;
            default:
                body = bytes(pick(40));  // mostly invalid UTF-8
                n = static_cast<std::uint32_t>(body.size());
        }
        const char c[4] = {static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
                           static_cast<char>(n)};
        return std::string(c, 4) + body;
    }
    std::mt19937_64& rng_;
};

class FrameFuzz : public vexa::test::CommandServerFixture {};

}  // namespace

TEST_F(FrameFuzz, ServerSurvivesRandomFramesAndStaysBounded) {
    const auto seed = envOr("VEXA_FUZZ_SEED", 20261212);
    const auto iterations = envOr("VEXA_FUZZ_ITERATIONS", 1500);
    std::mt19937_64 rng(seed);
    Frames frames(rng);
    // Warm up once so the first real allocations are not counted as growth.
    ASSERT_TRUE(client()->CheckConnection());
    const long before = vexa::test::residentKiB();
    for (unsigned long i = 0; i < iterations; ++i) {
        auto c = raw();
        const std::string data = frames.exchange() + (i % 3 == 0 ? frames.exchange() : std::string());
        try {
            c->WriteAll(data.data(), data.size());
        } catch (const std::exception&) {
            // the server may already have closed on a bad frame
        }
        // End of our data: the server sees end-of-file where it waits for more.
        c->ShutdownSend();
        c->SetReadTimeout(5s);
        char buffer[4096];
        try {
            for (;;) c->ReadSome(buffer, sizeof buffer);
        } catch (const EReadTimeout&) {
            FAIL() << "seed " << seed << " iteration " << i << ": the server neither answered nor closed";
        } catch (const std::exception&) {
            // closed by the server, at the latest when it reads our end-of-file
        }
    }
    EXPECT_TRUE(client()->CheckConnection()) << "seed " << seed;
#ifndef __SANITIZE_ADDRESS__
    // (AddressSanitizer keeps freed memory in quarantine, so its runs only check leaks.)
    EXPECT_LT(vexa::test::residentKiB() - before, 64 * 1024) << "seed " << seed;
#else
    (void)before;
#endif
}
