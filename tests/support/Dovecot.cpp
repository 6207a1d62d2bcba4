#include "tests/support/Dovecot.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include "tests/support/Net.h"
#include "tests/support/PassableFolders.h"

namespace vexa::test {

namespace fs = std::filesystem;

namespace {

struct Owner {
    uid_t uid;
    gid_t gid;
};

Owner mailOwner() {
    passwd* pw = ::getpwnam("nobody");
    if (!pw) throw std::runtime_error("user nobody missing");
    return {pw->pw_uid, pw->pw_gid};
}

void chownTree(const fs::path& root, Owner owner) {
    if (::chown(root.c_str(), owner.uid, owner.gid) != 0)
        throw std::runtime_error("chown failed: " + root.string());
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (::lchown(e.path().c_str(), owner.uid, owner.gid) != 0)
            throw std::runtime_error("chown failed: " + e.path().string());
}

}  // namespace

Dovecot::Dovecot() : Dovecot(Options{}) {}

// In a folder the mail user can reach even inside a test's private Sandbox, or when TMPDIR
// lies in a folder only its owner may pass.
Dovecot::Dovecot(const Options& options) : dir_("vexa-dovecot", PassableTempBase()) {
    const fs::path root = dir_.path();
    // Login processes (dovenull) and the mail user (nobody) must reach into the folder.
    fs::permissions(root, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
    for (const char* sub : {"cur", "new", "tmp"}) fs::create_directories(maildir() / sub);
    fs::create_directories(root / "run");
    fs::create_directories(root / "state");
    chownTree(root / "mail", mailOwner());

    auto cert = runCommand({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout",
                            (root / "key.pem").string(), "-out", certificateFile().string(), "-days", "2",
                            "-subj", "/CN=localhost", "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost"},
                           std::chrono::seconds(30));
    if (cert.exitCode != 0) throw std::runtime_error("openssl req failed: " + cert.output);

    // A port picked free may be taken by another test before Dovecot binds it: Dovecot then
    // exits, and the start is tried again on other ports. Readiness is Dovecot's own "starting
    // up" line, written only once all its listeners are bound, so a test never talks to a
    // server of another test that happens to listen on a port picked here.
    const fs::path logFile = root / "dovecot.log";
    constexpr int kAttempts = 5;
    for (int attempt = 1;; ++attempt) {
        imapPort_ = freePort();
        imapsPort_ = freePort();
        pop3Port_ = freePort();
        pop3sPort_ = freePort();
        writeFile(root / "dovecot.conf", configuration(options));
        std::error_code ignored;
        fs::remove(logFile, ignored);
        std::vector<std::string> argv{"/usr/sbin/dovecot", "-F", "-c", (root / "dovecot.conf").string()};
        // Stopped with the test process even when that dies without running destructors.
        if (fs::exists("/usr/bin/setpriv"))
            argv.insert(argv.begin(), {"/usr/bin/setpriv", "--pdeathsig", "TERM"});
        process_ = std::make_unique<ChildProcess>(argv, (root / "dovecot.out").string());

        bool up = false;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (process_->running() && std::chrono::steady_clock::now() < deadline) {
            if (log().find("starting up") != std::string::npos) {
                up = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (up) {
            for (auto port : {imapPort_, imapsPort_, pop3Port_, pop3sPort_})
                if (!waitForPort(port, std::chrono::seconds(5)))
                    throw std::runtime_error("dovecot does not answer: " + log());
            return;
        }
        const bool exited = !process_->running();
        if (!exited || attempt == kAttempts)
            throw std::runtime_error("dovecot did not start: " + readFile(root / "dovecot.out") + log());
        process_.reset();
    }
}

std::string Dovecot::configuration(const Options& options) const {
    const fs::path root = dir_.path();
    const std::string r = root.string();
    std::string conf;
    conf += "protocols = imap pop3\n";
    conf += "listen = 127.0.0.1\n";
    conf += "base_dir = " + r + "/run\n";
    conf += "state_dir = " + r + "/state\n";
    conf += "log_path = " + r + "/dovecot.log\n";
    conf += "info_log_path = " + r + "/dovecot.log\n";
    conf += "default_login_user = dovenull\n";
    conf += "default_internal_user = dovecot\n";
    conf += "first_valid_uid = 1\nfirst_valid_gid = 1\n";
    conf += "disable_plaintext_auth = no\n";
    const bool oauth2 = !options.oauth2IntrospectionUrl.empty();
    conf += "auth_mechanisms = " + options.mechanisms + (oauth2 ? " xoauth2" : "") + "\n";
    conf += "auth_failure_delay = 0\n";

    conf += "ssl = yes\n";
    conf += "ssl_cert = <" + certificateFile().string() + "\n";
    conf += "ssl_key = <" + r + "/key.pem\n";
    conf += "mail_location = maildir:" + maildir().string() + "\n";
    conf += "passdb {\n  driver = static\n  args = password=" + password() + "\n}\n";
    if (oauth2) {
        // Tried after the static password failed: a bearer token is valid when the
        // introspection endpoint says so.
        writeFile(root / "oauth2.conf.ext", "introspection_mode = post\nintrospection_url = " +
                                                 options.oauth2IntrospectionUrl +
                                                 "\nusername_attribute = username\nactive_attribute = active\n"
                                                 "active_value = true\n");
        conf += "passdb {\n  driver = oauth2\n  mechanisms = xoauth2\n  args = " + r + "/oauth2.conf.ext\n}\n";
    }
    conf += "userdb {\n  driver = static\n  args = uid=nobody gid=nogroup home=" + r + "/mail\n}\n";
    conf += "service imap-login {\n  inet_listener imap {\n    port = " + std::to_string(imapPort_) +
            "\n  }\n  inet_listener imaps {\n    port = " + std::to_string(imapsPort_) +
            "\n    ssl = yes\n  }\n}\n";
    conf += "service pop3-login {\n  inet_listener pop3 {\n    port = " + std::to_string(pop3Port_) +
            "\n  }\n  inet_listener pop3s {\n    port = " + std::to_string(pop3sPort_) +
            "\n    ssl = yes\n  }\n}\n";
    // anvil chroots into base_dir by default, which a temp folder does not allow.
    // No growing penalty after failed logins (tests fail logins on purpose).
    conf += "service anvil {\n  chroot =\n  unix_listener anvil-auth-penalty {\n    mode = 0\n  }\n}\n";
    return conf;
}

Dovecot::~Dovecot() {
    if (process_) process_->terminate(std::chrono::milliseconds(3000));
}

std::string Dovecot::deliver(const std::string& rawMessage) {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const std::string name = std::to_string(std::chrono::duration_cast<std::chrono::seconds>(now).count()) +
                             ".M" + std::to_string(++counter_) + "P" + std::to_string(::getpid()) + ".vexa";
    const fs::path tmp = maildir() / "tmp" / name;
    writeFile(tmp, rawMessage);
    Owner owner = mailOwner();
    if (::chown(tmp.c_str(), owner.uid, owner.gid) != 0) throw std::runtime_error("chown failed");
    fs::rename(tmp, maildir() / "new" / name);
    return name;
}

std::size_t Dovecot::messageCount() const {
    std::size_t n = 0;
    for (const char* sub : {"new", "cur"})
        for (const auto& e : fs::directory_iterator(maildir() / sub))
            if (e.is_regular_file()) ++n;
    return n;
}

std::string Dovecot::log() const {
    return readFile(dir_.path() / "dovecot.log");
}

}  // namespace vexa::test
