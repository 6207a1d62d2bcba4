#pragma once
#include <memory>
#include <string>

#include "tests/support/ChildProcess.h"
#include "tests/support/TempDir.h"

namespace vexa::test {

// A private D-Bus session bus: its own dbus-daemon on a socket in a temporary folder,
// ended with the object. Tests connect to address() instead of the desktop's bus.
class DBusSessionBus {
public:
    DBusSessionBus();
    ~DBusSessionBus();
    DBusSessionBus(const DBusSessionBus&) = delete;
    DBusSessionBus& operator=(const DBusSessionBus&) = delete;

    // "unix:path=…"; empty when the daemon could not be started.
    const std::string& address() const { return address_; }
    bool running() const { return !address_.empty(); }

private:
    TempDir dir_{"vexa-dbus"};
    std::unique_ptr<ChildProcess> daemon_;
    std::string address_;
};

}  // namespace vexa::test
