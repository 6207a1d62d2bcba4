#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "framework/core/Guid.h"
#include "framework/servicehelper/ServiceHelper.h"
#include "guardian/gui/HelpForm.h"
#include "guardian/gui/OverviewForm.h"
#include "tests/support/Sandbox.h"

namespace vexa {

namespace {

QApplication& application() {
    static int argc = 1;
    static char name[] = "guardian_gui_tests";
    static char* argv[] = {name, nullptr};
    static std::unique_ptr<QApplication> app = [] {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
        return std::make_unique<QApplication>(argc, argv);
    }();
    return *app;
}

void savePng(QWidget& window, const std::string& name) {
    const auto folder = std::filesystem::path(VEXA_BINARY_DIR) / "test-output" / "guardian";
    std::filesystem::create_directories(folder);
    window.grab().save(QString::fromStdString((folder / (name + ".png")).string()));
}

}  // namespace

TEST(GuardianWindows, HelpWindowListsTheSwitches) {
    application();
    TVEXAVezerudeVuzazuvo_HelpForm form;
    form.show();
    EXPECT_EQ(form.windowTitle(), QStringLiteral("VEXAVezerudeVuzazuvo - Hilfe"));
    auto* label = form.findChild<QLabel*>(QStringLiteral("Label1"));
    ASSERT_NE(label, nullptr);
    const QStringList lines = label->text().split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 11);
    EXPECT_EQ(lines[0], QStringLiteral("VEXAVezerudeVuzazuvo.exe [<Parameter>]"));
    EXPECT_EQ(lines[5],
              QStringLiteral("/DISABLE:[<service_name>]  |  [*]  - deaktiviert einen bzw. alle überwachten Dienste"));
    EXPECT_TRUE(lines[9].isEmpty());
    EXPECT_EQ(lines[10], QStringLiteral("/HELP bzw. /? - zeigt diese Hilfe an"));
    auto* close = form.findChild<QPushButton*>(QStringLiteral("Button1"));
    ASSERT_NE(close, nullptr);
    EXPECT_EQ(close->text(), QStringLiteral("Schließen"));
    savePng(form, "help");
    close->click();
    EXPECT_FALSE(form.isVisible());
}

TEST(GuardianWindows, OverviewWindowShowsTheRegisteredServices) {
    test::Sandbox sandbox;
    application();
    TVEXA_Services_ServiceHelper::RegisterServiceInGuardian("VEXA_MailService", NewGuidText(), 1, 3);
    TVEXA_Services_ServiceHelper::RegisterServiceInGuardian("Other", NewGuidText(), 2, 0);
    TVEXA_VezerudeVuzazuvo_OverviewForm form;
    form.show();
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Status überwachter VEXA-Dienste"));
    auto* list = form.ServiceList();
    ASSERT_EQ(list->topLevelItemCount(), 2);
    EXPECT_EQ(list->headerItem()->text(1), QStringLiteral("Service Name"));
    EXPECT_EQ(list->headerItem()->text(3), QStringLiteral("Service Executable"));
    int ticked = 0;
    for (int i = 0; i < 2; ++i) {
        const auto* row = list->topLevelItem(i);
        // Not installed as a service: no program, no version.
        EXPECT_EQ(row->text(2), QStringLiteral("N/A"));
        ticked += row->checkState(0) == Qt::Checked;
        EXPECT_EQ(row->checkState(0) == Qt::Checked, row->text(1) == QStringLiteral("VEXA_MailService"));
    }
    EXPECT_EQ(ticked, 1);
    savePng(form, "overview");
}

}  // namespace vexa
