/*
 * Checks how bands size, paint and nest when they live inside ordinary Qt widgets. One case puts
 * an auto-sized band into a QVBoxLayout and compares geometry before and after its content grows,
 * another grabs a window to an image and reads single pixels, and the last walks a mixed tree of
 * bands, plain widgets and tab pages. Every case creates the GUI application first, because
 * widgets cannot exist without it.
 */
#include <gtest/gtest.h>

#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include <vector>

#include "tests/support/GuiTestApp.h"
#include "ui/band/Band.h"

namespace vexa::ui {
namespace {

TEST(BandPanels, AutoSizedBandInAQtLayoutGetsTheHeightItsContentNeeds) {
    test::GuiApp();
    QWidget window;
    auto* layout = new QVBoxLayout(&window);  // owned by the window
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* rest = new QWidget(&window);
    layout->addWidget(rest, 1);
    auto* band = new Tvx_Band(&window);
    band->SetAlign(TAlign::alBottom);
    band->SetBorderWidth(3);
    auto* button = new QPushButton(QStringLiteral("Schließen"), band);
    button->setFixedSize(75, 27);
    AlignPanel::SetAlignOf(button, TAlign::alRight);
    auto* free = new QWidget(band);
    free->setGeometry(8, 3, 40, 13);
    band->SetAutoSize(true);
    layout->addWidget(band);
    window.resize(300, 200);
    window.show();
    layout->activate();
    // The button sets the height: 27 plus the border of 3 above and below is 33, while the free
    // widget reaches down to only 3 + 13 = 16. The band therefore starts at y = 167 in the window
    // of 200.
    EXPECT_EQ(band->geometry(), QRect(0, 200 - 33, 300, 33));
    EXPECT_EQ(button->geometry(), QRect(300 - 3 - 75, 3, 75, 27));
    EXPECT_EQ(rest->height(), 200 - 33);

    // Taller content: the layout gives the band more room at once.
    button->setFixedSize(75, 40);
    // Handles what the size change left in the event queue, so that the layout works with the new
    // size before the band is measured: 40 + 2 × 3 = 46.
    QApplication::sendPostedEvents();
    layout->activate();
    EXPECT_EQ(band->height(), 46);
    EXPECT_EQ(band->geometry().bottom(), 199);
}

TEST(BandPanels, WithTheParentsBackgroundOnlyTheFrameIsDrawn) {
    test::GuiApp();
    QWidget parent;
    QPalette p = parent.palette();
    p.setColor(QPalette::Window, QColor(200, 40, 40));
    parent.setPalette(p);
    parent.setAutoFillBackground(true);
    parent.resize(100, 60);
    auto* plain = new Tvx_Band(&parent);
    plain->setGeometry(0, 0, 50, 60);
    auto* framed = new Tvx_FramedBand(&parent);
    framed->setGeometry(50, 0, 50, 60);
    // A band whose own colour differs from its parent's shows whether it paints.
    for (Tvx_CustomBand* band : std::vector<Tvx_CustomBand*>{plain, framed}) {
        band->SetUseDefaultColorHandling(true);
        // The lowest byte is red and the third one blue, the reverse of the order in QRgb.
        band->SetColor(0x00FF0000);  // blue
    }
    parent.show();
    QImage image = parent.grab().toImage();
    EXPECT_EQ(image.pixelColor(25, 30), QColor(0, 0, 255));

    for (Tvx_CustomBand* band : std::vector<Tvx_CustomBand*>{plain, framed}) band->SetParentBackground(true);
    image = parent.grab().toImage();
    test::SaveWidgetPng(parent, "band-parent-background");
    EXPECT_EQ(image.pixelColor(25, 30), QColor(200, 40, 40));
    EXPECT_EQ(image.pixelColor(75, 30), QColor(200, 40, 40));
    // x = 50 is the leftmost column of the framed band, so this pixel belongs to its frame, while
    // x = 75 above lies in its middle.
    EXPECT_NE(image.pixelColor(50, 30), QColor(200, 40, 40)) << "the frame stays";
}

TEST(BandPanels, ForEachBandWalksTheWindowsBands) {
    test::GuiApp();
    QWidget window;
    auto* a = new Tvx_Band(&window);
    auto* a1 = new Tvx_FramedBand(a);
    auto* a11 = new Tvx_Band(a1);
    auto* pages = new QTabWidget(&window);
    auto* page = new QWidget;  // handed to the page control
    pages->addTab(page, QStringLiteral("Seite"));
    auto* b = new Tvx_Band(page);
    new QWidget(a);  // not a band
    a->setObjectName("a");
    a1->setObjectName("a1");
    a11->setObjectName("a11");
    b->setObjectName("b");

    struct Case {
        bool recursive;
        QStringList visited;
    };
    // Without recursion the walk stops at a band but still passes through other widgets, so b is
    // found inside the tab page while a1 and a11 are not.
    for (const Case& c : {Case{false, {"a", "b"}}, Case{true, {"a", "a1", "a11", "b"}}}) {
        QStringList visited;
        ForEachBand(&window, [&](Tvx_CustomBand& band) { visited << band.objectName(); }, c.recursive);
        // Sorted because the test fixes which bands are visited, not in which order.
        visited.sort();
        EXPECT_EQ(visited, c.visited) << c.recursive;
    }
}

}  // namespace
}  // namespace vexa::ui
