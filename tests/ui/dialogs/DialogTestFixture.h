#pragma once
#include <QApplication>

#include <gtest/gtest.h>

#include <memory>

#include "tests/support/Sandbox.h"
#include "tests/ui/dialogs/DialogResponder.h"
#include "tests/support/GuiTestApp.h"
#include "tests/ui/dialogs/WaitUntil.h"
#include "ui/ApplicationTitle.h"
#include "ui/core/GuiThread.h"
#include "ui/core/KeyState.h"
#include "ui/dialogs/DialogHistory.h"
#include "ui/dialogs/Dialogs.h"
#include "ui/dialogs/PlatformDialogs.h"

namespace vexa::test {

// A private registry and environment, the Qt application, a responder that answers
// every dialog, and a clean dialog layer (no stored answers, empty history).
class DialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        GuiApp();
        ui::Tvx_Dialogs::SetAutoAnswersRegistryCreate({});
        ui::SetKeyState(std::make_shared<ui::TFixedKeyState>(false, false));
        ui::platform_dialogs::SetUseLatestCommonDialogs(true);
        ui::platform_dialogs::SetCustomStyleActive(false);
        ui::THistorie::Instance().Clear();
        responder = std::make_unique<DialogResponder>();
    }
    void TearDown() override {
        EXPECT_TRUE(ui::WaitForHelperThreads(std::chrono::seconds(10)) ||
                    waitUntil([] { return ui::WaitForHelperThreads(std::chrono::milliseconds(1)); }));
        EXPECT_EQ(responder->Pending(), 0) << "scripted dialogs that never opened";
        responder.reset();
        ui::SetKeyState(nullptr);
        ui::Tvx_Dialogs::SetAutoAnswersRegistryCreate({});
    }

    // The registry key of the stored answers, as a host would register it.
    static std::unique_ptr<platform::Registry> answersKey() {
        auto reg = std::make_unique<platform::Registry>(platform::HKEY_CURRENT_USER);
        reg->OpenKey("Software\\VEXA Software\\DialogTest\\Answers", true);
        return reg;
    }
public:
    static std::unique_ptr<platform::Registry> answersKeyForTests() { return answersKey(); }

protected:
    void registerAnswers() { ui::Tvx_Dialogs::SetAutoAnswersRegistryCreate(&DialogTest::answersKey); }

    Sandbox sandbox;
    std::unique_ptr<DialogResponder> responder;
};

}  // namespace vexa::test
