#pragma once
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "tests/support/ChildProcess.h"
#include "tests/support/TempDir.h"

namespace vexa::test {

// A Firebird server (/usr/sbin/firebird -p PORT) of the test's own on a free loopback port,
// for tests that cross the network; stopped on destruction, and stopped too when the test
// process dies. Nothing of it is shared with another server on the machine: its root
// folder holds its own configuration and security database (with a SYSDBA password of its
// own) and its own lock and temp folders (servers that share a security database lock
// each other out of it: "Error occurred during login"). Ready once the server process
// itself listens on its port (bounded wait; another port is tried when the one picked was
// taken meanwhile). Started as root it runs as root, so it reads the test's database
// files; each file is opened either through it or through the embedded engine, never both
// at once.
class FirebirdServer {
public:
    FirebirdServer();
    ~FirebirdServer();
    FirebirdServer(const FirebirdServer&) = delete;
    FirebirdServer& operator=(const FirebirdServer&) = delete;

    std::uint16_t port() const { return port_; }
    // The server part of a database name: "127.0.0.1/PORT".
    std::string server() const;
    // "127.0.0.1/PORT:file".
    std::string databaseName(const std::filesystem::path& file) const;

    // The SYSDBA password of this server's security database.
    const std::string& sysdbaPassword() const { return password_; }

private:
    void prepareRoot();
    std::vector<std::string> environment() const;
    std::string log() const;

    TempDir dir_;
    std::string password_;
    std::uint16_t port_ = 0;
    std::unique_ptr<ChildProcess> process_;
};

}  // namespace vexa::test
