#include "mailservice/service/window/SettingsWindowMode.h"

#include <cstdio>
#include <cstdlib>

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include "mailservice/service/window/MailServiceUIRunOnce.h"

namespace vexa {

namespace {

// Stands in for the settings window until that window is built: its caption, border
// and place on the screen.
std::unique_ptr<QWidget> makeSettingsWindow() {
    auto window = std::make_unique<QWidget>(nullptr, Qt::Tool);
    window->setObjectName("TVEXA_MAILSERVICE_SETTINGS");
    window->setWindowTitle("VEXA Mail-Service Einstellungen");
    window->resize(640, 480);
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect frame = window->frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        window->move(frame.topLeft());
    }
    return window;
}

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
    TVEXA_MailService_UIRunOnce guard;
    return guard.RunWindow(makeSettingsWindow);
}

}  // namespace vexa
