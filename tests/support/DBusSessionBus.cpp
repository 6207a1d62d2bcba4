/*
 * Writes a bus configuration into the temporary folder, starts dbus-daemon with it and polls until
 * the socket file exists. The address is set only at that point, so if the daemon ends early or 30
 * seconds pass, the constructor returns normally with an empty address and running() is false.
 */
#include "tests/support/DBusSessionBus.h"

#include <chrono>
#include <filesystem>
#include <thread>

namespace vexa::test {

DBusSessionBus::DBusSessionBus() {
    const std::filesystem::path socket = dir_ / "bus";
    const std::filesystem::path config = dir_ / "session.conf";
    writeFile(config,
              "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
              " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
              "<busconfig>\n"
              "  <type>session</type>\n"
              "  <listen>unix:path=" + socket.string() + "</listen>\n"
              "  <auth>EXTERNAL</auth>\n"
              "  <policy context=\"default\">\n"
              "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
              "    <allow eavesdrop=\"true\"/>\n"
              "    <allow own=\"*\"/>\n"
              "  </policy>\n"
              "</busconfig>\n");
    // With --nofork the daemon stays the direct child, so its pid is the one that is polled and
    // later terminated.
    daemon_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"dbus-daemon", "--config-file=" + config.string(), "--nofork", "--nopidfile"},
        (dir_ / "daemon.log").string());
    // The socket appears once the daemon listens. Bounded, not fixed: a loaded machine gets
    // time, a daemon that ends stops the wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        if (std::filesystem::exists(socket)) {
            address_ = "unix:path=" + socket.string();
            return;
        }
        if (!daemon_->running()) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

DBusSessionBus::~DBusSessionBus() {
    // The daemon ends here, before dir_ is destroyed with the socket and log in it.
    if (daemon_) daemon_->terminate(std::chrono::milliseconds(2000));
}

}  // namespace vexa::test
