#include "tests/support/FirebirdServer.h"

#include <random>
#include <stdexcept>
#include <thread>

#include "tests/support/Net.h"

namespace vexa::test {

namespace fs = std::filesystem;

namespace {

// The packaged server's root (/usr/lib/<architecture>/firebird/3.0): plugins, character
// sets and messages are used from there.
fs::path packageRoot() {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/usr/lib", ec)) {
        const fs::path root = entry.path() / "firebird" / "3.0";
        if (fs::exists(root / "firebird.msg")) return root;
    }
    throw std::runtime_error("no Firebird 3.0 installation under /usr/lib");
}

std::string randomPassword() {
    static const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::random_device seed;
    std::mt19937 pick(seed());
    std::uniform_int_distribution<std::size_t> index(0, sizeof digits - 2);
    std::string password;
    for (int i = 0; i < 16; ++i) password += digits[index(pick)];
    return password;
}

}  // namespace

FirebirdServer::FirebirdServer() : dir_("vexa-fbserver"), password_(randomPassword()) {
    prepareRoot();
    // A port picked free may still be taken before the server binds it: the server then
    // ends, and the start is tried again on another port.
    constexpr int kAttempts = 5;
    for (int attempt = 1;; ++attempt) {
        port_ = freePort();
        std::vector<std::string> argv{"/usr/bin/env"};
        for (const auto& variable : environment()) argv.push_back(variable);
        argv.insert(argv.end(), {"/usr/sbin/firebird", "-p", std::to_string(port_)});
        // Stopped with the test process even when that dies without running destructors.
        if (fs::exists("/usr/bin/setpriv")) argv.insert(argv.begin(), {"/usr/bin/setpriv", "--pdeathsig", "TERM"});
        process_ = std::make_unique<ChildProcess>(argv, (dir_.path() / "server.log").string());

        // Bounded, not fixed: a loaded machine gets time, a server that ends stops the wait.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (process_->running() && std::chrono::steady_clock::now() < deadline) {
            if (listensOn(process_->pid(), port_)) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        const bool ended = !process_->running();
        process_.reset();
        if (!ended || attempt == kAttempts)
            throw std::runtime_error("the Firebird server did not listen on port " + std::to_string(port_) + ":\n" +
                                     log());
    }
}

FirebirdServer::~FirebirdServer() { process_.reset(); }

std::vector<std::string> FirebirdServer::environment() const {
    const fs::path root = dir_.path() / "root";
    return {"FIREBIRD=" + root.string(), "FIREBIRD_LOCK=" + (dir_.path() / "lock").string(),
            "FIREBIRD_TMP=" + (dir_.path() / "tmp").string()};
}

// The server's root folder: its own firebird.conf, databases.conf and security database;
// the package's plugins, character sets and messages through links.
void FirebirdServer::prepareRoot() {
    const fs::path root = dir_.path() / "root";
    for (const fs::path& folder : {root, dir_.path() / "lock", dir_.path() / "tmp"}) fs::create_directories(folder);
    const fs::path package = packageRoot();
    for (const char* shared : {"plugins", "intl", "lib", "UDF", "firebird.msg", "plugins.conf", "fbintl.conf"}) {
        if (fs::exists(package / shared)) fs::create_symlink(package / shared, root / shared);
    }
    const fs::path security = dir_.path() / "security3.fdb";
    writeFile(root / "firebird.conf", "SecurityDatabase = " + security.string() +
                                          "\n"
                                          "RemoteBindAddress = 127.0.0.1\n"
                                          "UdfAccess = None\n");
    writeFile(root / "databases.conf", "security.db = " + security.string() + "\n{\n\tRemoteAccess = false\n}\n");
    // The security database made through the embedded engine under this configuration
    // (it is its own security database), with the one user the tests log in as.
    const fs::path script = dir_.path() / "security.sql";
    writeFile(script, "CREATE DATABASE '" + security.string() +
                          "' USER 'SYSDBA';\n"
                          "CREATE USER SYSDBA PASSWORD '" +
                          password_ + "' USING PLUGIN Srp;\nCOMMIT;\n");
    std::vector<std::string> argv{"/usr/bin/env"};
    for (const auto& variable : environment()) argv.push_back(variable);
    argv.insert(argv.end(), {"isql-fb", "-q", "-b", "-i", script.string()});
    const CommandResult made = runCommand(argv);
    fs::remove(script);
    if (made.exitCode != 0 || !fs::exists(security))
        throw std::runtime_error("cannot make the Firebird server's security database:\n" + made.output);
}

std::string FirebirdServer::log() const { return readFile(dir_.path() / "server.log"); }

std::string FirebirdServer::server() const { return "127.0.0.1/" + std::to_string(port_); }

std::string FirebirdServer::databaseName(const std::filesystem::path& file) const {
    return server() + ":" + file.string();
}

}  // namespace vexa::test
