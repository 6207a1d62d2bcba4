#pragma once
#include <QString>

#include <chrono>
#include <functional>

class QApplication;
class QWidget;

namespace vexa::test {

// The process's Qt application for window tests (offscreen unless told otherwise),
// made on first use and kept to the end of the process.
QApplication& guiApp();

// Processes events until pred is true; false when the bound ran out first.
bool waitUntil(const std::function<bool()>& pred, std::chrono::milliseconds bound = std::chrono::seconds(10));

// The folder for pictures of the windows under test (build/test-output), made on demand.
QString testOutputDir();
// Saves a picture of the widget there as <name>.png; returns the file's path.
QString saveWidgetPng(QWidget& widget, const QString& name);

}  // namespace vexa::test
