/*
 * Shows a real settings window and checks the footer's texts first, then its geometry. Child
 * widgets are looked up by object name, and their positions are compared in pixels relative to the
 * band, or to the window for the band itself.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>

#include "framework/version/VersionInfo.h"
#include "tests/support/GuiTestApp.h"
#include "tests/support/Sandbox.h"
#include "ui/band/Band.h"
#include "ui/settingswindow/SettingsWindow.h"

using namespace vexa;

namespace {

QRect PlaceIn(const QWidget& window, const QWidget& w) { return QRect(w.mapTo(&window, QPoint(0, 0)), w.size()); }

TEST(SettingsWindowFooter, ShowsDescriptionAndVersionInTheBottomBand) {
    // Locals are destroyed in reverse order, so the sandbox outlives the window declared after it.
    vexa::test::Sandbox sandbox;
    vexa::test::GuiApp();
    TVexa_MailService_Settings window;
    window.show();
    auto* description = window.findChild<QLabel*>(QStringLiteral("VersionInfoLabel2"));
    auto* caption = window.findChild<QLabel*>(QStringLiteral("Label4"));
    auto* version = window.findChild<QLabel*>(QStringLiteral("VersionInfoLabel1"));
    auto* close = window.findChild<QPushButton*>(QStringLiteral("Button1"));
    // findChild gives null for a name or type that doesn't match; stopping here keeps the
    // dereferences below valid.
    ASSERT_TRUE(description && caption && version && close);
    EXPECT_EQ(description->text(), QStringLiteral("VEXA Mail-Service"));
    EXPECT_EQ(window.windowTitle(), QStringLiteral("VEXA Mail-Service Einstellungen"));
    EXPECT_EQ(caption->text(), QStringLiteral("Version"));
    EXPECT_EQ(version->text().toStdString(), ApplicationVersionInfo().FileVersion());
    EXPECT_FALSE(version->text().isEmpty());
    for (QLabel* l : {description, caption, version}) EXPECT_FALSE(l->isEnabled());

    // A band docked at the bottom, border width 3, fitted to the labels and the button.
    auto* band = qobject_cast<ui::Tvx_Band*>(close->parentWidget());
    ASSERT_NE(band, nullptr);
    EXPECT_EQ(description->parentWidget(), band);
    // QRect::bottom() is top + height - 1, so 472 puts the band's lower edge at 473.
    EXPECT_EQ(PlaceIn(window, *band).bottom(), 472);
    EXPECT_EQ(band->width(), 452);
    EXPECT_EQ(close->geometry(), QRect(452 - 3 - 75, 3, 75, 27));
    EXPECT_EQ(description->pos(), QPoint(8, 3));
    EXPECT_EQ(caption->pos(), QPoint(8, 15));
    // The version follows the caption at 48, or further right when the caption needs it.
    EXPECT_EQ(version->y(), 15);
    // With the caption at x 8, a width of 36 still gives 48; a width of 40 gives 52.
    EXPECT_EQ(version->x(), std::max(48, caption->geometry().right() + 1 + 4));
    // A version label 15 high gives max(27, 15) + 6 = 33; a taller one stretches the band.
    EXPECT_EQ(band->height(), std::max(27, version->geometry().bottom() + 1 - 3) + 6);
    // The window's bands show its own background.
    EXPECT_TRUE(band->ParentBackground());
    vexa::test::SaveWidgetPng(window, "settings-window-footer");
}

}  // namespace
