#pragma once
// Header-only: only test programs that link Qt Widgets include it.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFont>
#include <QImage>
#include <QLocale>
#include <QPalette>
#include <QString>
#include <QWidget>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <system_error>

// A failed expectation on a QString shows the text, not its UTF-16 code units one by one.
inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

namespace vexa::test {

// The application-wide settings a test may change on purpose or through the code under
// test (the form-font guideline sets the default font, the system colours the palette).
// Taken once when the application is made and put back before every test, so no test
// sees what an earlier one in the same process left behind.
class GuiAppState : public ::testing::EmptyTestEventListener {
public:
    GuiAppState()
        : font_(QApplication::font()), palette_(QApplication::palette()), styleSheet_(qApp->styleSheet()) {}
    void OnTestStart(const ::testing::TestInfo&) override {
        if (QApplication::font() != font_) QApplication::setFont(font_);
        if (QApplication::palette() != palette_) QApplication::setPalette(palette_);
        if (qApp->styleSheet() != styleSheet_) qApp->setStyleSheet(styleSheet_);
        QLocale::setDefault(QLocale::c());
    }

private:
    QFont font_;
    QPalette palette_;
    QString styleSheet_;
};

// The QApplication of a widget test program, made on first use on the offscreen
// platform (so ctest alone works without a display) with two 800 × 600 screens at 96
// pixels per inch side by side, the first one primary.
// The application ends with the test program's global tear-down, while Qt's own
// globals still exist (ending it with the other statics at exit crashes in Qt).
class GuiAppEnvironment : public ::testing::Environment {
public:
    GuiAppEnvironment(std::unique_ptr<QApplication>& app, GuiAppState* state) : app_(app), state_(state) {}
    void TearDown() override {
        // The state listener goes first: its Qt values must not outlive the application.
        std::unique_ptr<::testing::TestEventListener> state(
            ::testing::UnitTest::GetInstance()->listeners().Release(state_));
        state.reset();
        app_.reset();
    }

private:
    std::unique_ptr<QApplication>& app_;
    GuiAppState* state_;
};

inline QApplication& GuiApp() {
    static std::unique_ptr<QApplication> app;
    if (!app) {
        const char* platform = std::getenv("QT_QPA_PLATFORM");
        if (!platform || std::string(platform) == "offscreen") {
            // A file of the source tree that nothing writes: every test process (and every
            // child it starts with this environment) reads it while others start beside it.
            const std::string config = VEXA_TEST_SUPPORT_DIR "/offscreen-screens.json";
            ::setenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + config).c_str(), 1);
        }
        static int argc = 1;
        static char name[] = "vexa_gui_test";
        static char* argv[] = {name, nullptr};
        app = std::make_unique<QApplication>(argc, argv);
        QLocale::setDefault(QLocale::c());
        auto* state = new GuiAppState;
        ::testing::UnitTest::GetInstance()->listeners().Append(state);          // gtest owns it
        ::testing::AddGlobalTestEnvironment(new GuiAppEnvironment(app, state));  // gtest owns it
    }
    return *app;
}

// build/test-output, made when missing: where window tests leave their pictures. Test
// processes start side by side, so a folder another one made meanwhile is no error.
inline std::filesystem::path TestOutputDir() {
    const std::filesystem::path dir = std::filesystem::path(VEXA_BINARY_DIR) / "test-output";
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (!std::filesystem::is_directory(dir)) throw std::runtime_error("cannot make " + dir.string());
    return dir;
}

// Saves what the widget shows as a PNG under the test output folder; returns the path.
inline std::filesystem::path SaveWidgetPng(QWidget& widget, const std::string& name) {
    const std::filesystem::path file = TestOutputDir() / (name + ".png");
    widget.grab().toImage().save(QString::fromStdString(file.string()), "PNG");
    return file;
}

}  // namespace vexa::test
