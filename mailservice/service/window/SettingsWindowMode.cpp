#include "mailservice/service/window/SettingsWindowMode.h"

#include <QApplication>
#include <QWidget>

#include "mailservice/service/window/MailServiceUIRunOnce.h"
#include "terminalscan/window/TerminalScanWindowLayer.h"
#include "ui/settingswindow/SettingsWindow.h"

namespace vexa {

namespace {

}  // namespace

int RunSettingsWindowMode(int& argc, char** argv) {
    // The program asked for a display before it came here (Qt aborts without one).
    QApplication application(argc, argv);
    // The program carries the scanning client: its window layer also shows the scanner
    // settings' registry failures.
    TTerminalScanWindowLayer layer;
    TVEXA_MailService_UIRunOnce guard;
    bool written = true;
    const int code = guard.RunWindow([&written] {
        auto window = std::make_unique<TVexa_MailService_Settings>();
        window->OnClosingSaved = [&written](bool saved) { written = saved; };
        return std::unique_ptr<QWidget>(std::move(window));
    });
    // Settings the registry refused at closing are lost: the exit code says so to whoever
    // started the window (the window itself told the user).
    if (code == 0 && !written) return 1;
    return code;
}

}  // namespace vexa
