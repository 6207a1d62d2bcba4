#pragma once

namespace vexa {

// The tool box's link to the remote-session module (terminalscan/), which sits above
// the framework: that module installs its two entries when it is initialised, and
// TToolbox::TerminalModeRunning asks them. Without an installed module there is no
// terminal client to ask, and the terminal mode is off.
struct TerminalClientHook {
    bool (*remoteSession)() = nullptr;              // the process's RemoteSession value
    bool (*checkTerminalClient)(bool aReset) = nullptr;
};

void InstallTerminalClientHook(const TerminalClientHook& aHook);
TerminalClientHook InstalledTerminalClientHook();

}  // namespace vexa
