#pragma once

namespace vexa {

// Whether the machine is shutting down: the system's service manager (systemd) reports
// its state as "stopping". The stand-in for the platform's shutdown notification, since
// a shutdown reaches a service here as the same SIGTERM as a plain stop. False when the
// manager cannot be asked (no system bus) within about a second.
bool SystemIsShuttingDown();

}  // namespace vexa
