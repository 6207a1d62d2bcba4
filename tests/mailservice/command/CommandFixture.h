/*
 * Gives each test a running command server over TCP and a way to look at what it stored. SetUp
 * writes the port and one connection to the settings and only then starts the server, so tests and
 * server agree on port_ and guid_. Tests send commands through client() or hand-built bytes
 * through raw(), then read the outcome past the server with connection() and connectionCount().
 * Two free helpers turn an exception into text and measure the process's memory.
 */
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "framework/net/ComException.h"
#include "framework/net/FrameIO.h"
#include "framework/net/TcpConnection.h"
#include "mailservice/command/MailServiceClient.h"
#include "mailservice/command/MailServiceTCPServerThread.h"
#include "mailservice/settings/CommonSettingsFactory.h"
#include "mailservice/settings/ConnectionsList.h"
#include "tests/support/FirebirdDatabase.h"
#include "tests/support/Net.h"
#include "tests/support/Sandbox.h"

namespace vexa::test {

// A mail service's command server on a free loopback port, a private registry and a real
// embedded Firebird database registered as a connection.
class CommandServerFixture : public ::testing::Test {
protected:
    void SetUp() override {
        port_ = freePort();
        auto settings = MailService_Common_Settings(false);
        settings->SetRemoteServicePort(port_);
        auto item = settings->GetConnections().AddItem();
        item->SetDatabaseFileName(db_.name());
        item->SetServerName("");
        item->SetUserName("SYSDBA");
        item->SetConnectionName("Testdatenbank");
        guid_ = item->GetConnectionKey();
        // Saved before the server is made: its constructor is given no port, so it has to find
        // port_ in the settings.
        settings->Save();
        settings.reset();
        server_ = std::make_shared<TVEXA_MailService_TCPServerThread>(nullptr);
        server_->SetTiming(std::chrono::milliseconds(10), 1);
        server_->Start();
        ASSERT_TRUE(waitForPort(port_, std::chrono::seconds(5)));
    }
    void TearDown() override {
        // Null when SetUp threw before making the server; gtest runs TearDown even then.
        if (server_) {
            EXPECT_TRUE(server_->Stop(std::chrono::seconds(5)));
        }
    }

    std::unique_ptr<TVEXA_MailService_Client> client() const {
        auto c = std::make_unique<TVEXA_MailService_Client>();
        c->SetServer("127.0.0.1");
        c->SetPort(port_);
        return c;
    }
    std::unique_ptr<TTcpConnection> raw() const {
        return TTcpConnection::Connect("127.0.0.1", port_, std::chrono::seconds(2));
    }
    IConnectionItemPtr connection(const std::string& aName) const {
        auto settings = MailService_Common_Settings(true);
        const int i = settings->GetConnections().IndexOfConnection(aName);
        // An unknown key gives a null pointer, not an exception.
        return i >= 0 ? settings->GetConnections().Items(i) : nullptr;
    }
    int connectionCount() const { return MailService_Common_Settings(true)->GetConnections().Count(); }

    // Members are destroyed in reverse order: the server first, the sandbox last.
    Sandbox sandbox_;
    FirebirdTestDatabase db_;
    std::uint16_t port_ = 0;
    std::string guid_;
    std::shared_ptr<TVEXA_MailService_TCPServerThread> server_;
};

// This process's resident set (VmRSS of /proc/self/status) in KiB.
inline long residentKiB() {
    std::ifstream status("/proc/self/status");
    // From "VmRSS:   5120 kB", strtol skips the blanks after the 6-character label and stops at
    // the unit: 5120.
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    return 0;
}

// The message of the service exception an operation raises; "" when it raises nothing.
template <typename F>
std::string raisedMessage(F f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return {};
}

}  // namespace vexa::test
