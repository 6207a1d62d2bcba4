#include "tests/support/FirebirdServer.h"

#include <fstream>
#include <stdexcept>

#include "tests/support/Net.h"

namespace vexa::test {

FirebirdServer::FirebirdServer() : dir_("vexa-fbserver") {
    port_ = freePort();
    process_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"/usr/sbin/firebird", "-p", std::to_string(port_)},
        (dir_.path() / "server.log").string());
    if (!waitForPort(port_, std::chrono::seconds(15))) {
        process_.reset();
        throw std::runtime_error("the Firebird server did not listen on port " + std::to_string(port_) + ":\n" +
                                 readFile(dir_.path() / "server.log"));
    }
}

FirebirdServer::~FirebirdServer() { process_.reset(); }

std::string FirebirdServer::server() const { return "127.0.0.1/" + std::to_string(port_); }

std::string FirebirdServer::databaseName(const std::filesystem::path& file) const {
    return server() + ":" + file.string();
}

std::string FirebirdServer::sysdbaPassword() {
    std::ifstream in("/etc/firebird/3.0/SYSDBA.password");
    std::string line;
    while (std::getline(in, line)) {
        const std::string key = "ISC_PASSWORD=";
        if (line.rfind(key, 0) != 0) continue;
        std::string value = line.substr(key.size());
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
        return value;
    }
    throw std::runtime_error("no SYSDBA password in /etc/firebird/3.0/SYSDBA.password");
}

}  // namespace vexa::test
