#include "tests/support/SmtpServer.h"

#include <nlohmann/json.hpp>

#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "tests/support/TempDir.h"

namespace vexa::test {

namespace fs = std::filesystem;

namespace {

std::vector<std::string> strings(const nlohmann::json& j) {
    std::vector<std::string> out;
    if (j.is_array())
        for (const auto& v : j) out.push_back(v.is_string() ? v.get<std::string>() : v.dump());
    return out;
}

std::vector<nlohmann::json> readJsonLines(const fs::path& file) {
    std::vector<nlohmann::json> out;
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        try {
            out.push_back(nlohmann::json::parse(line));
        } catch (const std::exception&) {
            // A line being written right now: skip it, the next read sees it whole.
        }
    }
    return out;
}

// A Maildir file a reader (Dovecot) may have moved from new/ to cur/ with flags.
std::string readMaildirFile(const fs::path& file) {
    if (fs::exists(file)) return readFile(file);
    const std::string base = file.filename().string();
    const fs::path cur = file.parent_path().parent_path() / "cur";
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(cur, ec))
        if (e.path().filename().string().rfind(base, 0) == 0) return readFile(e.path());
    return {};
}

}  // namespace

void SmtpServer::makeCertificate(const fs::path& cert, const fs::path& key) {
    const CommandResult r = runCommand({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                                        "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", key.string(), "-out",
                                        cert.string(), "-days", "2", "-subj", "/CN=localhost", "-addext",
                                        "subjectAltName=DNS:localhost,IP:127.0.0.1"},
                                       std::chrono::seconds(30));
    if (r.exitCode != 0) throw std::runtime_error("openssl req failed: " + r.output);
}

SmtpServer::SmtpServer(const fs::path& dir, SmtpServerOptions options) : dir_(dir) {
    fs::create_directories(dir_);
    maildir_ = options.maildir.empty() ? dir_ / "Maildir" : options.maildir;
    record_ = dir_ / "smtp-received.jsonl";
    authLog_ = dir_ / "smtp-auth.jsonl";
    fs::path key;
    if (options.tls != SmtpServerOptions::Tls::None) {
        cert_ = dir_ / "smtp-cert.pem";
        key = dir_ / "smtp-key.pem";
        makeCertificate(cert_, key);
    }
    const fs::path script = fs::path(VEXA_TEST_SUPPORT_DIR) / "smtp_server.py";
    // The server binds ports the system picks and announces them, so parallel tests
    // never race for a port.
    serverLog_ = dir_ / "smtp-server.log";
    std::vector<std::string> argv = {"/usr/bin/python3", script.string(), "--maildir", maildir_.string(),
                                     "--record",         record_.string(), "--auth-log", authLog_.string()};
    for (const auto& [user, password] : options.users) argv.insert(argv.end(), {"--user", user + ":" + password});
    for (const auto& [user, token] : options.tokens) argv.insert(argv.end(), {"--token", user + ":" + token});
    for (const auto& r : options.rejectRecipients) argv.insert(argv.end(), {"--reject-rcpt", r});
    if (options.tls != SmtpServerOptions::Tls::None) {
        argv.insert(argv.end(), {"--tls", options.tls == SmtpServerOptions::Tls::StartTls ? "starttls" : "implicit",
                                 "--cert", cert_.string(), "--key", key.string()});
    }
    if (options.requireStartTls) argv.push_back("--require-starttls");
    if (options.authRequired) argv.push_back("--auth-required");
    if (!options.offerAuth) argv.push_back("--no-auth");
    if (options.proxy) {
        proxyRecord_ = dir_ / "smtp-proxy.jsonl";
        argv.insert(argv.end(), {"--proxy", "--proxy-record", proxyRecord_.string()});
        for (const auto& [user, password] : options.proxyUsers)
            argv.insert(argv.end(), {"--proxy-user", user + ":" + password});
    }
    auto child = std::make_unique<ChildProcess>(argv, serverLog_.string());
    // Bounded: a busy machine (many servers starting at once) gets time, a broken
    // server ends the wait as soon as it exits.
    static const std::regex ready(R"(READY (\d+) (\d+))");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::smatch m;
    for (;;) {
        const std::string log = readFile(serverLog_);
        if (std::regex_search(log, m, ready)) {
            port_ = static_cast<std::uint16_t>(std::stoi(m[1].str()));
            proxyPort_ = static_cast<std::uint16_t>(std::stoi(m[2].str()));
            break;
        }
        if (!child->running() || std::chrono::steady_clock::now() >= deadline)
            throw std::runtime_error("SMTP test server did not start: " + log);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    process_ = std::move(child);
}

SmtpServer::~SmtpServer() {
    if (process_) process_->terminate(std::chrono::seconds(5));
}

std::string SmtpServer::serverLog() const { return readFile(serverLog_); }

std::vector<SmtpReceivedMessage> SmtpServer::messages() const {
    std::vector<SmtpReceivedMessage> out;
    for (const auto& j : readJsonLines(record_)) {
        SmtpReceivedMessage m;
        m.mailFrom = j.value("mail_from", "");
        m.rcptTos = strings(j.value("rcpt_tos", nlohmann::json::array()));
        m.mailOptions = strings(j.value("mail_options", nlohmann::json::array()));
        m.rcptOptions = strings(j.value("rcpt_options", nlohmann::json::array()));
        m.session = j.value("session", 0);
        m.login = j.value("login", "");
        m.tls = j.value("tls", false);
        m.raw = readMaildirFile(j.value("file", ""));
        out.push_back(std::move(m));
    }
    return out;
}

std::vector<SmtpAuthAttempt> SmtpServer::authAttempts() const {
    std::vector<SmtpAuthAttempt> out;
    for (const auto& j : readJsonLines(authLog_))
        out.push_back({j.value("mechanism", ""), j.value("login", ""), j.value("success", false)});
    return out;
}

std::vector<SmtpProxyConnection> SmtpServer::proxyConnections() const {
    std::vector<SmtpProxyConnection> out;
    if (proxyRecord_.empty()) return out;
    for (const auto& j : readJsonLines(proxyRecord_))
        out.push_back({j.value("kind", ""), j.value("target", ""), j.value("user", ""), j.value("denied", false)});
    return out;
}

bool SmtpServer::waitForMessages(std::size_t n, std::chrono::milliseconds limit) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (readJsonLines(record_).size() < n) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

}  // namespace vexa::test
