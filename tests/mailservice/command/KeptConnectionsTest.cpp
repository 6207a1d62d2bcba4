// Clients that keep their connection and send one exchange after another, many at once:
// they find a thread waiting when they come back, rather than have one made each time.
#include <atomic>
#include <thread>

#include "mailservice/command/CommandNumbers.h"
#include "tests/mailservice/command/CommandFixture.h"

using namespace vexa;

namespace {

class KeptConnections : public vexa::test::CommandServerFixture {};

}  // namespace

TEST_F(KeptConnections, ManyKeptConnectionsAreServedByFewNewThreads) {
    constexpr int connections = 200, exchanges = 50;
    std::vector<std::unique_ptr<TTcpConnection>> kept;
    for (int i = 0; i < connections; ++i) kept.push_back(raw());
    const std::size_t before = server_->ConnectionThreadsStarted();
    std::atomic<int> failed{0};
    std::vector<std::thread> clients;
    for (auto& c : kept)
        clients.emplace_back([&, connection = c.get()] {
            connection->SetReadTimeout(std::chrono::seconds(30));
            TFrameIO io(*connection);
            try {
                for (int k = 0; k < exchanges; ++k) {
                    std::string echo;
                    io.WriteSignature("");
                    bool ok = io.ReadCode(echo) == rcOK;
                    io.WriteCode(cmdCheckConnection, "");
                    ok = ok && io.ReadCode(echo) == rcOK && io.ReadCode(echo) == rcResult && io.ReadBoolean();
                    if (!ok) ++failed;
                }
            } catch (const std::exception&) {
                ++failed;
            }
        });
    for (auto& t : clients) t.join();
    EXPECT_EQ(failed.load(), 0);
    const std::size_t made = server_->ConnectionThreadsStarted() - before;
    RecordProperty("ThreadsMade", std::to_string(made));
    // One thread per exchange would be 10,000; one per connection 200.
    EXPECT_LT(made, 1000u) << "threads made for " << connections * exchanges << " exchanges";
}
