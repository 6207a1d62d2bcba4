#pragma once
#include <QString>
#include <cstdint>

namespace vexa::ui {

enum class TTaskBarProgressState : std::uint8_t { tbsNone, tbsIndeterminate, tbsNormal, tbsError, tbsPaused };

// Progress on the program's launcher entry: the desktop's launcher-entry signal
// (com.canonical.Unity.LauncherEntry.Update) on the session bus, for the desktop id
// "application://<program>.desktop". Where no session bus is reachable every call
// returns false and nothing happens. GUI thread only.
//
// The signal knows a progress value and its visibility (and an urgency flag); the
// states without a counterpart are shown thus: indeterminate as a visible bar at 0,
// paused as a visible bar at its last value, error as a visible bar plus the urgency flag.
class Tvx_TaskBar3 {
public:
    static bool IsAvailable();
    // Connects to the session bus (once); true when connected.
    static bool InitTaskbarList();
    // Connects to the bus at the given address instead (tests, private buses).
    static bool InitTaskbarListAt(const QString& address);
    // Forgets the connection (module end, tests).
    static void ReleaseTaskbarList();
    static bool SetProgressState(TTaskBarProgressState State);
    static bool SetProgressValue(std::uint64_t Completed, std::uint64_t Total);
    // "application://<program>.desktop" of this process.
    static QString DesktopId();
    // The object path the signal is sent from.
    static QString ObjectPath();
};

}  // namespace vexa::ui
