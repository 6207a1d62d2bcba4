#include "mailservice/service/window/SettingsWindowMode.h"

#include <cstdio>
#include <cstdlib>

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
    // Without any display Qt would abort the process; say what is missing instead.
    const bool display = std::getenv("DISPLAY") != nullptr || std::getenv("WAYLAND_DISPLAY") != nullptr ||
                         std::getenv("QT_QPA_PLATFORM") != nullptr;
    if (!display) {
        std::fprintf(stderr, "vexa_mail_service: the settings window needs a display (DISPLAY or WAYLAND_DISPLAY)\n");
        return 1;
    }
    QApplication application(argc, argv);
    // The program carries the scanning client: its window layer also shows the scanner
    // settings' registry failures.
    TTerminalScanWindowLayer layer;
    TVEXA_MailService_UIRunOnce guard;
    return guard.RunWindow(makeSettingsWindow);
}

}  // namespace vexa
