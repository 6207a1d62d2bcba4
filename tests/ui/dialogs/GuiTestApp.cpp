/*
 * Runs Qt inside a test process: one application serves its callers, waiting keeps the event loop
 * turning, and pictures of widgets go to an output folder as PNG files. Waiting and grabbing need
 * the application to exist first.
 */
#include "tests/ui/dialogs/GuiTestApp.h"

#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <QThread>
#include <QWidget>

#include <cstdlib>

namespace vexa::test {

QApplication& guiApp() {
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) return *app;
    ::setenv("QT_QPA_PLATFORM", std::getenv("QT_QPA_PLATFORM") ? std::getenv("QT_QPA_PLATFORM") : "offscreen", 1);
    // Qt keeps references to argc and argv, so both must live as long as the application.
    static int argc = 1;
    static char name[] = "vexa_ui_tests";
    static char* argv[] = {name, nullptr};
    // Kept for the whole process: Qt must not be torn down while helper threads finish.
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

bool waitUntil(const std::function<bool()>& pred, std::chrono::milliseconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!pred()) {
        // Looked at after the predicate, so a condition that already holds succeeds even with a
        // bound of zero.
        if (std::chrono::steady_clock::now() > deadline) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(2);
    }
    return true;
}

QString testOutputDir() {
    const char* binary = std::getenv("VEXA_BINARY_DIR");
    const QString dir = QString::fromUtf8(binary ? binary : VEXA_BINARY_DIR) + QStringLiteral("/test-output");
    QDir().mkpath(dir);
    return dir;
}

QString saveWidgetPng(QWidget& widget, const QString& name) {
    const QString path = testOutputDir() + QChar(u'/') + name + QStringLiteral(".png");
    widget.grab().save(path, "PNG");
    return path;
}

}  // namespace vexa::test
