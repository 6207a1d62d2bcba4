/*
 * Fetches and unpacks the Postfix package into a temporary folder, builds command lines for its
 * programs, and runs smtp-sink as a mail target. The sink's output goes to a file in a second
 * folder, and the message count is parsed from that file.
 */
#include "bench/mail/PostfixTools.h"

#include <unistd.h>

#include <stdexcept>
#include <thread>

#include "tests/support/Net.h"

namespace vexa::bench {

namespace fs = std::filesystem;

PostfixTools::PostfixTools() : dir_("mail-bench-postfix") {
    auto download = test::runCommand({"/bin/sh", "-c", "cd '" + dir_.path().string() + "' && apt-get download postfix"},
                                     std::chrono::minutes(5));
    fs::path deb;
    for (const auto& entry : fs::directory_iterator(dir_.path()))
        if (entry.path().extension() == ".deb") deb = entry.path();
    // Success is judged by a .deb file being there, not by the exit code; the command's output
    // becomes the error text.
    if (deb.empty()) throw std::runtime_error("apt-get download postfix failed: " + download.output);
    auto unpack = test::runCommand({"dpkg", "-x", deb.string(), (dir_.path() / "root").string()});
    if (unpack.exitCode != 0) throw std::runtime_error("dpkg -x failed: " + unpack.output);
}

// env sets the library path for this one program, so the benchmark's own environment stays
// unchanged.
std::vector<std::string> PostfixTools::command(const std::string& program, const std::vector<std::string>& args) const {
    std::vector<std::string> argv{"/usr/bin/env",
                                  "LD_LIBRARY_PATH=" + (dir_.path() / "root/usr/lib/postfix").string(),
                                  (dir_.path() / "root/usr/sbin" / program).string()};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

SmtpSink::SmtpSink(const PostfixTools& tools) : dir_("mail-bench-sink"), port_(test::freePort()) {
    std::vector<std::string> args;
    if (::geteuid() == 0) args = {"-u", "nobody"};
    // -c: counters on standard output, the accepted messages among them.
    args.insert(args.end(), {"-c", "127.0.0.1:" + std::to_string(port_), "256"});
    process_ = std::make_unique<test::ChildProcess>(tools.command("smtp-sink", args), (dir_ / "counters").string());
    // Returning only once the port answers lets a caller connect at once. On a timeout the
    // counters file supplies the error text.
    if (!test::waitForPort(port_, std::chrono::seconds(10)))
        throw std::runtime_error("smtp-sink did not start: " + test::readFile(dir_ / "counters"));
}

std::uint64_t SmtpSink::accepted() {
    if (!process_->running()) throw std::runtime_error("smtp-sink is not running");
    // The counters are rewritten in place ("sess=.. quit=.. mesg=N" after a carriage
    // return); the last one counts. Give the sink a moment to write the latest.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const std::string text = test::readFile(dir_ / "counters");
    // Searching from the end finds the newest counter: after "mesg=1" and "mesg=12" the result is
    // 12, read from just past the five characters of "mesg=". Before the first counter is written
    // the result is 0.
    const auto at = text.rfind("mesg=");
    if (at == std::string::npos) return 0;
    return std::strtoull(text.c_str() + at + 5, nullptr, 10);
}

}  // namespace vexa::bench
