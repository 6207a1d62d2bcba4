#pragma once
// Header-only: only test programs that link Qt Widgets include it.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QString>
#include <QWidget>
#include <cstdio>
#include <ostream>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include <unistd.h>

// A failed expectation on a QString shows the text, not its UTF-16 code units one by one.
inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

namespace vexa::test {

// build/test-output, made when missing: where window tests leave their pictures.
inline std::filesystem::path TestOutputDir();

// The QApplication of a widget test program, made on first use on the offscreen
// platform (so ctest alone works without a display) with two 800 × 600 screens at 96
// pixels per inch side by side, the first one primary.
// The application ends with the test program's global tear-down, while Qt's own
// globals still exist (ending it with the other statics at exit crashes in Qt).
class GuiAppEnvironment : public ::testing::Environment {
public:
    explicit GuiAppEnvironment(std::unique_ptr<QApplication>& app) : app_(app) {}
    void TearDown() override { app_.reset(); }

private:
    std::unique_ptr<QApplication>& app_;
};

inline QApplication& GuiApp() {
    static std::unique_ptr<QApplication> app;
    if (!app) {
        const char* platform = std::getenv("QT_QPA_PLATFORM");
        if (!platform || std::string(platform) == "offscreen") {
            // Test processes run side by side: each writes its own copy and renames it into
            // place, so no process ever reads a half-written file.
            const std::filesystem::path config = TestOutputDir() / "offscreen-screens.json";
            const std::filesystem::path temp = TestOutputDir() / ("offscreen-screens." + std::to_string(::getpid()));
            if (FILE* f = std::fopen(temp.c_str(), "w")) {
                std::fputs(R"({"windowFrameMargins": false, "screens": [)"
                           R"({"name": "primary", "x": 0, "y": 0, "width": 800, "height": 600, "logicalDpi": 96},)"
                           R"({"name": "second", "x": 800, "y": 0, "width": 800, "height": 600, "logicalDpi": 96}]})",
                           f);
                std::fclose(f);
                std::error_code ec;
                std::filesystem::rename(temp, config, ec);
            }
            ::setenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + config.string()).c_str(), 1);
        }
        static int argc = 1;
        static char name[] = "vexa_gui_test";
        static char* argv[] = {name, nullptr};
        app = std::make_unique<QApplication>(argc, argv);
        ::testing::AddGlobalTestEnvironment(new GuiAppEnvironment(app));  // gtest owns it
    }
    return *app;
}

// build/test-output, made when missing: where window tests leave their pictures.
inline std::filesystem::path TestOutputDir() {
    const std::filesystem::path dir = std::filesystem::path(VEXA_BINARY_DIR) / "test-output";
    std::filesystem::create_directories(dir);
    return dir;
}

// Saves what the widget shows as a PNG under the test output folder; returns the path.
inline std::filesystem::path SaveWidgetPng(QWidget& widget, const std::string& name) {
    const std::filesystem::path file = TestOutputDir() / (name + ".png");
    widget.grab().toImage().save(QString::fromStdString(file.string()), "PNG");
    return file;
}

}  // namespace vexa::test
