#include "mailservice/service/window/SettingsWindowMode.h"

#include <QApplication>
#include <QWidget>

#include "mailservice/service/window/MailServiceUIRunOnce.h"
#include "terminalscan/window/TerminalScanWindowLayer.h"
#include "ui/settingswindow/SettingsWindow.h"

namespace vexa {

namespace {

std::unique_ptr<QWidget> makeSettingsWindow() { return std::make_unique<TVexa_MailService_Settings>(); }

}  // namespace

int RunSettingsWindowMode(int& argc, char** argv) {
    // The program asked for a display before it came here (Qt aborts without one).
    QApplication application(argc, argv);
    // The program carries the scanning client: its window layer also shows the scanner
    // settings' registry failures.
    TTerminalScanWindowLayer layer;
    TVEXA_MailService_UIRunOnce guard;
    return guard.RunWindow(makeSettingsWindow);
}

}  // namespace vexa
