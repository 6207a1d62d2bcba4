#pragma once
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/ChildProcess.h"
#include "tests/support/TempDir.h"

namespace vexa::bench {

// Postfix's smtp-sink and smtp-source, from Debian's postfix package fetched with
// `apt-get download` and unpacked with `dpkg -x` into a temporary folder (never installed).
class PostfixTools {
  public:
    PostfixTools();  // raises std::runtime_error when the package cannot be had
    // argv that runs one of the unpacked programs with the package's own libraries.
    std::vector<std::string> command(const std::string& program, const std::vector<std::string>& args) const;

  private:
    test::TempDir dir_;
};

// smtp-sink on 127.0.0.1 (as nobody when run as root), counting what it accepts.
class SmtpSink {
  public:
    explicit SmtpSink(const PostfixTools& tools);
    std::uint16_t port() const { return port_; }
    // Messages the sink has accepted so far; raises when it is not running.
    std::uint64_t accepted();

  private:
    test::TempDir dir_;
    std::uint16_t port_ = 0;
    std::unique_ptr<test::ChildProcess> process_;
};

}  // namespace vexa::bench
