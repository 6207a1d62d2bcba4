#pragma once
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "tests/support/ChildProcess.h"
#include "tests/support/TempDir.h"

namespace vexa::test {

// A Firebird server (/usr/sbin/firebird -p PORT) on a free port, for tests that cross
// the network; stopped on destruction. Started as root it runs as root, so it reads
// the test's database files; each file is opened either through it or through the
// embedded engine, never both at once. Waits for the port at most 15 s.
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

    // The SYSDBA password of the packaged server (/etc/firebird/3.0/SYSDBA.password).
    static std::string sysdbaPassword();

private:
    TempDir dir_;
    std::uint16_t port_ = 0;
    std::unique_ptr<ChildProcess> process_;
};

}  // namespace vexa::test
