/*
 * Verifies how display scaling is computed, stored and applied. The main scaler derives its
 * percentage from a replaceable DPI source, and a control scaler multiplies its own stored
 * percentage with it. Control scalers read the registry when they are constructed, so a test must
 * store a value before it creates one. A virtual scale stands in for a real DPI change on an
 * unscaled display and is what allows forms to be resized.
 */
#include <gtest/gtest.h>

#include <QPushButton>

#include "platform/registry/Registry.h"
#include "tests/support/GuiTestApp.h"
#include "tests/support/Sandbox.h"
#include "ui/graphics/GraphicCache.h"
#include "ui/scaling/Scaler.h"

using namespace vexa::ui;
using vexa::platform::Registry;

namespace {

constexpr const char* kValue = "{0B4D6D2E-0000-4000-8000-00000000AA01}";

class ScalerTest : public ::testing::Test {
protected:
    void SetUp() override { SetDpi(96); }
    // The DPI source is shared by the whole process; an empty one replaces the fixed value so that
    // it does not leak into later tests.
    void TearDown() override { SetMainScalerDpiSource({}); }
    static void SetDpi(int dpi) {
        // The DPI is captured by value because the function is kept and called after SetDpi has
        // returned.
        SetMainScalerDpiSource([dpi] { return dpi; });
    }
    static void Store(const std::string& text) {
        Registry reg(vexa::platform::HKEY_CURRENT_USER);
        // A failed ASSERT leaves only this helper; the calling test carries on.
        ASSERT_TRUE(reg.OpenKey("\\Software\\VEXA Software\\Scaling", true));
        reg.WriteString(kValue, text);
    }
    static std::string Stored() {
        Registry reg(vexa::platform::HKEY_CURRENT_USER);
        // Opens without creating the key, so a missing key stays missing and can be told apart
        // from an empty value.
        if (!reg.OpenKey("\\Software\\VEXA Software\\Scaling", false)) return "<no key>";
        return reg.ReadString(kValue);
    }
    // As a member it is constructed before SetUp runs and destroyed after TearDown.
    vexa::test::Sandbox sandbox_;
};

}  // namespace

TEST(MulDiv, RoundsHalfAwayFromZero) {
    EXPECT_EQ(MulDiv(2, 125, 100), 3);
    EXPECT_EQ(MulDiv(-2, 125, 100), -3);
    EXPECT_EQ(MulDiv(3, 125, 100), 4);
    EXPECT_EQ(MulDiv(100, 100, 125), 80);
    // A zero divisor and a result beyond 32 bits both return -1, which callers cannot tell from a
    // genuine -1.
    EXPECT_EQ(MulDiv(1, 1, 0), -1);
    EXPECT_EQ(MulDiv(2000000000, 2, 1), -1);
}

TEST_F(ScalerTest, MainPercentFollowsDpi) {
    // The percentage is DPI * 100 / 96, rounded: 110 gives 114.58, so 115.
    for (auto [dpi, percent] : {std::pair{96, 100}, {120, 125}, {144, 150}, {168, 175}, {192, 200}, {110, 115}}) {
        SetDpi(dpi);
        EXPECT_EQ(MainScaler().ScalePercent(), percent) << dpi;
    }
    SetDpi(96);
    EXPECT_FALSE(MainScaler().Scaled());
    EXPECT_EQ(MainScaler().ScaleValue(37), 37);
    EXPECT_EQ(&MainScaler().GetScaler(), &MainScaler());
}

TEST_F(ScalerTest, EffectivePercentAndValueOperations) {
    SetDpi(120);
    Store("110");
    Tvx_ControlScaler control(kValue, nullptr);
    EXPECT_EQ(control.ScalePercent(), 110);
    // 110 % of the main 125 % is 137.5. Combined percentages round halves to even, whereas
    // ScaleValue below rounds them away from zero.
    EXPECT_EQ(control.ScalePercentActual(), 138);  // 137.5 to the even 138
    EXPECT_EQ(&control.GetScaler(), &MainScaler());
    const QString narrow(QChar(0x202F));
    EXPECT_EQ(control.AsText(true), "110" + narrow + "% (Effektiv 138" + narrow + "%)");
    EXPECT_EQ(control.AsText(false), "110" + narrow + "%");
    Store("90");
    Tvx_ControlScaler other(kValue, nullptr);
    EXPECT_EQ(other.ScalePercentActual(), 112);  // 112.5 to the even 112

    // Main 125 alone.
    Tvx_ScalerWork& main = MainScaler();
    EXPECT_EQ(main.ScaleValue(2), 3);
    EXPECT_EQ(main.ScaleValue(-2), -3);
    EXPECT_EQ(main.ScaleValueReverse(100), 80);
    // Only a share of the extra 25 % is applied: 100 + 25 * 2 = 150. A negative share counts as 0
    // and leaves the value as it is.
    EXPECT_EQ(main.ScaleValuePartial(10, 2.5), 15);  // limited to 2: factor 150
    EXPECT_EQ(main.ScaleValuePartial(10, -1), 10);
    QRect r(10, 10, 20, 10);
    EXPECT_TRUE(main.ScaleRect(r));
    // Position and size are scaled separately: 10 becomes 12.5 and so 13, 20 becomes 25.
    EXPECT_EQ(r, QRect(13, 13, 25, 13));
    SetDpi(144);
    EXPECT_EQ(MainScaler().ScaleValuePartial(10, 0.5), 13);  // factor 125
    SetDpi(96);
    QRect same(10, 10, 20, 10);
    EXPECT_FALSE(MainScaler().ScaleRect(same));
    EXPECT_EQ(same, QRect(10, 10, 20, 10));
}

TEST_F(ScalerTest, CorruptStoredPercentIsRewrittenAsHundred) {
    for (const char* text : {"1", "0", "-5", "abc", ""}) {
        Store(text);
        Tvx_ControlScaler control(kValue, nullptr);
        EXPECT_EQ(control.ScalePercent(), 100) << text;
        // The constructor repairs the stored value itself, which is why the scaler does not count
        // as modified afterwards.
        EXPECT_EQ(Stored(), "100") << text;
        EXPECT_FALSE(control.Modified());
    }
    // A value of another type reads as missing.
    {
        Registry reg(vexa::platform::HKEY_CURRENT_USER);
        ASSERT_TRUE(reg.OpenKey("\\Software\\VEXA Software\\Scaling", true));
        reg.WriteInteger(kValue, 150);
    }
    Tvx_ControlScaler typed(kValue, nullptr);
    EXPECT_EQ(typed.ScalePercent(), 100);
    // A huge stored percent is clamped when used.
    Store("99999999");
    Tvx_ControlScaler huge(kValue, nullptr);
    EXPECT_EQ(huge.ScalePercent(), kMaxStoredPercent);
    // An overflow in the multiplication would show up as -1 or another negative size.
    EXPECT_GT(huge.ScaleValue(10), 0);
}

TEST_F(ScalerTest, SaveWritesOwnPercentAndSetRefreshes) {
    int refreshed = 0;
    Tvx_ControlScaler control(kValue, [&] { ++refreshed; });
    EXPECT_EQ(Stored(), "100");  // missing value written back at once
    control.SetScalePercent(130);
    EXPECT_EQ(refreshed, 1);
    EXPECT_TRUE(control.Modified());
    control.SaveToRegistry();
    EXPECT_EQ(Stored(), "130");
    // StoreScalePercent does not refresh.
    control.StoreScalePercent(140);
    EXPECT_EQ(refreshed, 1);
    // The main scaler follows the DPI and refuses a stored percentage.
    EXPECT_THROW(MainScaler().StoreScalePercent(120), vexa::Exception);

    ScaleClasses().Add("TestControl", &control);
    EXPECT_THROW(ScaleClasses().Add("TestControl", &control), EListError);
    ScaleClasses().SetScaleValue(150);
    EXPECT_EQ(control.ScalePercent(), 150);
    EXPECT_EQ(refreshed, 2);
    // The control already has 150, so setting it again must not trigger another refresh.
    ScaleClasses().SetScaleValue(150);
    EXPECT_EQ(refreshed, 2);
    // The list was given a pointer to a local object, so the entry has to go before control is
    // destroyed; the call after it must no longer reach the control.
    ScaleClasses().Remove("TestControl");
    ScaleClasses().SetScaleValue(100);
}

TEST_F(ScalerTest, VirtualScaleOnlyOnceOnlyMainOnlyUnscaled) {
    MainScaler().SetVirtualScale(200);
    // Virtual scales are limited to the range 66 to 150, so 200 ends at 150 and 50, further down,
    // at 66.
    EXPECT_EQ(MainScaler().ScalePercent(), 150);
    EXPECT_TRUE(MainScaler().IsVirtual());
    MainScaler().SetVirtualScale(80);
    EXPECT_EQ(MainScaler().ScalePercent(), 150);
    // Without the reset the scaler would still count as scaled and ignore the next virtual scale,
    // as it just ignored 80.
    ResetMainScaler();
    MainScaler().SetVirtualScale(50);
    EXPECT_EQ(MainScaler().ScalePercent(), 66);
    SetDpi(120);
    MainScaler().SetVirtualScale(110);
    // At 120 DPI the display is really scaled, so the request for 110 is dropped and 125 stays.
    EXPECT_EQ(MainScaler().ScalePercent(), 125);
    EXPECT_FALSE(MainScaler().IsVirtual());
    Tvx_ControlScaler control(kValue, nullptr);
    EXPECT_THROW(control.SetVirtualScale(120), vexa::Exception);
    control.SetVirtualScale(100);  // 100 does nothing, no failure
}

TEST_F(ScalerTest, ScaleFormOnlyWithVirtualScale) {
    vexa::test::GuiApp();
    QWidget form;
    form.resize(200, 100);
    QPushButton button(&form);
    button.setGeometry(10, 20, 80, 24);
    // The refused call must not mark the form as done, or the call after SetVirtualScale would
    // skip it.
    EXPECT_FALSE(MainScaler().ScaleFormIfNotScaled(&form));  // 96: not scaled
    MainScaler().SetVirtualScale(150);
    EXPECT_TRUE(MainScaler().ScaleFormIfNotScaled(&form));
    EXPECT_EQ(form.size(), QSize(300, 150));
    // Child widgets are moved as well as resized, each number times 1.5: 10 to 15, 20 to 30, 80 to
    // 120, 24 to 36.
    EXPECT_EQ(button.geometry(), QRect(15, 30, 120, 36));
}
