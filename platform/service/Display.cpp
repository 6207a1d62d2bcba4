#include "platform/service/Display.h"

#include <sys/socket.h>
#include <sys/un.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/service/FileDescriptor.h"

namespace vexa::platform {

namespace {

std::string env(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// A local stream socket that takes a connection (abstract: name without the leading
// zero byte). Never waits: a listener with a full backlog still counts.
bool socketListens(std::string_view path, bool abstract) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::size_t offset = abstract ? 1 : 0;
    if (path.empty() || path.size() + offset >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path + offset, path.data(), path.size());
    FileDescriptor fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd.valid()) return false;
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + path.size());
    return ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), length) == 0 || errno == EAGAIN ||
           errno == EINPROGRESS;
}

// DISPLAY is "[host]:number[.screen]"; an empty host or "unix" is this machine's socket.
bool x11Reachable() {
    const std::string display = env("DISPLAY");
    const auto colon = display.rfind(':');
    if (colon == std::string::npos) return false;
    const std::string host = display.substr(0, colon);
    if (!host.empty() && host != "unix") return true;
    std::string number = display.substr(colon + 1);
    number = number.substr(0, number.find('.'));
    if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos) return false;
    const std::string socket = "/tmp/.X11-unix/X" + number;
    return socketListens(socket, true) || socketListens(socket, false);
}

bool waylandReachable() {
    const std::string name = env("WAYLAND_DISPLAY");
    if (name.empty()) return false;
    if (name.front() == '/') return socketListens(name, false);
    const std::string runtime = env("XDG_RUNTIME_DIR");
    return !runtime.empty() && socketListens(runtime + "/" + name, false);
}

}  // namespace

bool DisplayAvailable() {
    const std::string requested = env("QT_QPA_PLATFORM");
    if (!requested.empty()) {
        // "xcb", "wayland;xcb", "offscreen:fontengine=freetype", ...: the first is tried first.
        const std::string first = requested.substr(0, requested.find_first_of(";:"));
        if (first == "xcb") return x11Reachable();
        if (first.rfind("wayland", 0) == 0) return waylandReachable() || x11Reachable();
        return true;
    }
    return x11Reachable() || waylandReachable();
}

bool RefuseWithoutDisplay(const char* aProgram, const char* aWindow) {
    if (DisplayAvailable()) return false;
    std::fprintf(stderr, "%s: no display: the %s needs a display (DISPLAY or WAYLAND_DISPLAY)\n", aProgram, aWindow);
    return true;
}

}  // namespace vexa::platform
