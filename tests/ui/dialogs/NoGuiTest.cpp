/*
 * Checks that the dialog calls come back without a window when the process has no Qt application:
 * blocking questions answer 0, on the calling thread and on a worker alike, and the non-modal
 * handle ends up invisible with result 0.
 */
#include <QCoreApplication>

#include <gtest/gtest.h>

#include <thread>

#include "ui/core/GuiThread.h"
#include "ui/dialogs/DialogInterface.h"
#include "ui/dialogs/Dialogs.h"

namespace vexa::ui {
namespace {

// The service modes never make a Qt application: every dialog call returns at once.
TEST(DialogsWithoutGui, ReturnAtOnceWithZero) {
    if (QCoreApplication::instance() != nullptr) GTEST_SKIP() << "an application exists in this process";
    EXPECT_EQ(Tvx_Dialogs::MessageDlg(QStringLiteral("x"), mtError, {mbOK}, 0), 0);
    // Starts at -1, so the 0 expected below can only have been written by the call in the worker.
    int fromWorker = -1;
    std::thread([&] { fromWorker = Tvx_Dialogs::MessageDlg(QStringLiteral("x"), mtError, {mbYes, mbNo}, 0); }).join();
    EXPECT_EQ(fromWorker, 0);
    Tvx_Dialogs::ShowMessage(QStringLiteral("x"));
    Tvx_Dialogs::MessageDlgQueued(QString(), QStringLiteral("x"), mtInformation, {mbOK}, 0, mbOK, QString(), {}, 0,
                                  {});
    auto handle = Tvx_Dialogs::MessageDlgInterface(QString(), QStringLiteral("x"), mtInformation, {mbOK}, 0, 0, 0);
    QString value = QStringLiteral("v");
    EXPECT_FALSE(Tvx_Dialogs::InputQuery(QStringLiteral("c"), QStringLiteral("p"), value));
    // Gives helper threads up to five seconds to end before the handle's state is read.
    EXPECT_TRUE(WaitForHelperThreads(std::chrono::seconds(5)));
    EXPECT_FALSE(handle->Visible());
    EXPECT_EQ(handle->Result(), 0);
    EXPECT_FALSE(RunOnGuiThread([] {}));
}

}  // namespace
}  // namespace vexa::ui
