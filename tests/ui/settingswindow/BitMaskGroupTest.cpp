/*
 * Checks a group of check boxes that together form an integer mask: where the boxes are placed,
 * and how boxes and mask follow each other. Names and decimal value strings are paired by index. A
 * box counts as checked when the mask holds its whole value, so boxes may share bits and one click
 * can change several of them.
 */
#include <gtest/gtest.h>

#include "tests/support/GuiTestApp.h"
#include "ui/bitmask/BitMaskGroup.h"

using vexa::ui::Tvx_BitMaskGroup;

namespace {

// Gives the first n powers of two as text: n = 4 gives 1, 2, 4, 8. The shift is done in int, so n
// has to stay below 32.
QStringList Numbers(int n) {
    QStringList s;
    for (int i = 0; i < n; ++i) s << QString::number(1 << i);
    return s;
}

}  // namespace

TEST(BitMaskGroup, LayoutTable) {
    vexa::test::GuiApp();
    struct Case {
        int names;
        int columns;
        int width, height;
        std::vector<QPoint> cells;  // column, row of each box
    };
    // Boxes fill a column before the next one starts. Ten boxes in three columns need 4 rows,
    // which gives columns of 4, 4 and 2, so box 9 lands in column 2, row 1.
    const Case cases[] = {
        {7, 7, 360, 35, {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0}, {6, 0}}},
        {10, 3, 300, 120, {{0, 0}, {0, 1}, {0, 2}, {0, 3}, {1, 0}, {1, 1}, {1, 2}, {1, 3}, {2, 0}, {2, 1}}},
        {3, 1, 100, 10, {{0, 0}, {0, 1}, {0, 2}}},  // too low: heights stay at 0
    };
    for (const Case& c : cases) {
        Tvx_BitMaskGroup group;
        group.resize(c.width, c.height);
        QStringList names;
        for (int i = 0; i < c.names; ++i) names << QString("B%1").arg(i);
        group.SetBitNames(names);
        group.SetBitValues(Numbers(c.names));
        group.SetColumns(c.columns);
        // Positions are measured from the first box, so the margins of the style in use need not
        // be known.
        const QRect first = group.Button(0).geometry();
        for (int k = 0; k < c.names; ++k) {
            const QRect r = group.Button(k).geometry();
            // Equal columns side by side, rows top to bottom in each column.
            EXPECT_EQ(r.x(), first.x() + c.cells[k].x() * first.width()) << c.names << " box " << k;
            EXPECT_EQ(r.width(), first.width());
            EXPECT_GE(r.height(), 0);
            if (c.cells[k].y() > 0) {
                // Not strictly greater, because rows in a group that is too low may collapse onto
                // the same y.
                EXPECT_GE(r.y(), group.Button(k - 1).geometry().y());
            }
        }
        // Where the group is high enough, the boxes lie inside it.
        if (c.height >= group.minimumSizeHint().height()) {
            for (int k = 0; k < c.names; ++k)
                EXPECT_TRUE(group.rect().contains(group.Button(k).geometry())) << c.names << " box " << k;
            EXPECT_LE(group.Button(c.names - 1).geometry().right(), c.width);
        }
    }
}

TEST(BitMaskGroup, MaskTable) {
    vexa::test::GuiApp();
    Tvx_BitMaskGroup group;
    group.resize(360, 35);
    group.SetBitNames({"Mo", "Di", "Mi", "Do", "Fr", "Sa", "So"});
    group.SetBitValues({"1", "2", "4", "8", "16", "32", "64"});
    // 128 belongs to no box and is dropped. -5 gives 0 although several of its low bits are set,
    // so a negative mask counts as empty and is not cut down to the known bits.
    const std::pair<int, int> cases[] = {{96, 96}, {128, 0}, {-5, 0}, {31, 31}};
    for (auto [in, out] : cases) {
        group.SetBitmask(in);
        EXPECT_EQ(group.Bitmask(), out) << in;
    }
    group.SetBitmask(96);
    EXPECT_TRUE(group.Button(5).isChecked());
    EXPECT_TRUE(group.Button(5).font().bold());
    EXPECT_FALSE(group.Button(0).font().bold());
    // The column count is clamped to 1 to 16 instead of being refused.
    group.SetColumns(0);
    EXPECT_EQ(group.Columns(), 1);
    group.SetColumns(20);
    EXPECT_EQ(group.Columns(), 16);
}

TEST(BitMaskGroup, CompoundBoxesReadOnlyAndOddValues) {
    vexa::test::GuiApp();
    Tvx_BitMaskGroup group;
    group.resize(300, 60);
    group.SetColumns(4);
    group.SetBitNames({"a", "b", "ab", "zero"});
    // The third box combines the first two (1 + 2 = 3); text that is no number gives the value 0.
    group.SetBitValues({"1", "2", "3", "abc"});
    EXPECT_EQ(group.ButtonValue(3), 0);
    // Both clicks together make mask 3, which covers the combined box. Taking 1 away again leaves
    // 2, no longer all of its bits, so it is unchecked as well.
    group.Button(0).click();
    group.Button(1).click();
    EXPECT_TRUE(group.Button(2).isChecked());
    EXPECT_FALSE(group.Button(3).isChecked());  // value 0 is never checked
    group.Button(0).click();
    EXPECT_FALSE(group.Button(2).isChecked());
    EXPECT_EQ(group.Bitmask(), 2);
    // Mask 3 locks the boxes whose bits lie in it. The box with value 0 has none and stays enabled
    // until the whole group is disabled.
    group.SetReadOnlyBitMask(3);
    EXPECT_FALSE(group.Button(0).isEnabled());
    EXPECT_FALSE(group.Button(2).isEnabled());
    EXPECT_TRUE(group.Button(3).isEnabled());
    group.setEnabled(false);
    EXPECT_FALSE(group.Button(3).isEnabled());
}

TEST(BitMaskGroup, ClearingABoxKeepsHighBits) {
    vexa::test::GuiApp();
    Tvx_BitMaskGroup group;
    group.resize(300, 60);
    group.SetBitNames({"low", "high"});
    group.SetBitValues({"1", "65536"});
    // 65537 is 65536 + 1, so one bit lies above the low 16 and would be lost if the mask were
    // narrowed on a click.
    group.SetBitmask(65537);
    EXPECT_EQ(group.Bitmask(), 65537);
    group.Button(0).click();
    EXPECT_EQ(group.Bitmask(), 65536);
    EXPECT_TRUE(group.Button(1).isChecked());
}

TEST(BitMaskGroup, BlankNameHidesAndClearsItsBox) {
    vexa::test::GuiApp();
    Tvx_BitMaskGroup group;
    group.resize(300, 60);
    group.SetBitNames({"a", "b"});
    group.SetBitValues({"1", "2"});
    group.SetBitmask(3);
    group.SetBitNames({"a", "  "});
    // The group itself is not shown, so isVisible would be false for every box; isVisibleTo asks
    // only about the box's own state.
    EXPECT_FALSE(group.Button(1).isVisibleTo(&group));
    EXPECT_FALSE(group.Button(1).isChecked());
    EXPECT_EQ(group.Bitmask(), 1);
}
