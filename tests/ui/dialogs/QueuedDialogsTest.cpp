#include <QElapsedTimer>
#include <QObject>
#include <QThread>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "tests/ui/dialogs/DialogTestFixture.h"
#include "ui/dialogs/DialogInterface.h"

namespace vexa::test {
namespace {

using namespace ui;

// Receives a queued answer on the GUI thread.
class AnswerReceiver : public QObject {
public:
    void answer(int result) {
        onGuiThread = QThread::currentThread() == QCoreApplication::instance()->thread();
        received = result;
    }
    std::atomic<int> received{-100};
    bool onGuiThread = false;
};

TEST_F(DialogTest, QueuedDialogFromWorkerReturnsAtOnceAndAnswersOnTheGuiThread) {
    AnswerReceiver receiver;
    std::atomic<bool> returned{false};
    std::atomic<bool> dialogSeenBeforeReturn{false};
    responder->then([&](QDialog& dialog, SeenDialog& seen) {
        dialogSeenBeforeReturn = !returned.load();
        DialogResponder::Click(mrIgnore)(dialog, seen);
    });
    std::thread worker([&] {
        Tvx_Dialogs::MessageDlgQueued(QStringLiteral("Hinweis"), QStringLiteral("Im Hintergrund"), mtWarning,
                                      {mbAbort, mbIgnore}, 0, mbIgnore, QString(), {}, 0,
                                      Tvx_Dialog_ThreadResult(&receiver, &AnswerReceiver::answer));
        returned = true;
    });
    worker.join();  // returns without the GUI thread's help
    EXPECT_TRUE(returned);
    EXPECT_TRUE(waitUntil([&] { return receiver.received != -100; }));
    EXPECT_EQ(receiver.received, mrIgnore);
    EXPECT_TRUE(receiver.onGuiThread);
    EXPECT_FALSE(dialogSeenBeforeReturn);
    EXPECT_EQ(responder->Seen().back().defaultButton, "&Ignore");
}

TEST_F(DialogTest, QueuedAnswerForADeletedReceiverIsDropped) {
    auto receiver = std::make_unique<AnswerReceiver>();
    responder->then([&](QDialog& dialog, SeenDialog& seen) {
        receiver.reset();  // the window that asked is gone before the answer
        DialogResponder::Click(mrOk)(dialog, seen);
    });
    Tvx_Dialogs::MessageDlgQueued(QString(), QStringLiteral("Weg"), mtInformation, {mbOK}, 0, mbOK, QString(), {}, 0,
                                  Tvx_Dialog_ThreadResult(receiver.get(), &AnswerReceiver::answer));
    EXPECT_TRUE(waitUntil([&] { return responder->Seen().size() == 1; }));
    EXPECT_TRUE(waitUntil([] { return WaitForHelperThreads(std::chrono::milliseconds(1)); }));
    waitUntil([] { return false; }, std::chrono::milliseconds(100));  // let a wrong delivery happen
    EXPECT_EQ(receiver, nullptr);  // and no crash from calling it
}

TEST_F(DialogTest, PollingDialogTicksOnTheGuiThreadUntilClosed) {
    EXPECT_EQ(ContinuedTickInterval(1), 10);
    EXPECT_EQ(ContinuedTickInterval(60000), 5000);
    EXPECT_EQ(ContinuedTickInterval(250), 250);

    int setUpCalls = 0;
    std::atomic<int> ticks{0};
    bool wrongThread = false;
    // When each tick came, on the monotonic clock the ticking thread sleeps on: a tick comes
    // no sooner than one interval after the previous one ended (measured from the dialog's
    // opening instead, a tick before the responder ran would be missed).
    std::vector<std::chrono::steady_clock::time_point> tickTimes;
    // Closed once several ticks came (bounded, so a starved machine fails instead of hanging).
    QElapsedTimer open;
    responder->then([&](QDialog& dialog, SeenDialog&) {
        open.start();
        auto* poll = new QTimer(&dialog);  // owned by the dialog
        QObject::connect(poll, &QTimer::timeout, &dialog, [&] {
            if (ticks >= 5 || open.elapsed() > 5000) {
                SeenDialog ignored;
                DialogResponder::Click(mrOk)(dialog, ignored);
            }
        });
        poll->start(5);
    });
    const int result = Tvx_Dialogs::MessageDlgCallbackContinued(
        QStringLiteral("Warte"), QStringLiteral("Läuft"), mtInformation, {mbOK}, 0, mbOK,
        [&](Tvx_CustomTaskDialog& d, bool settingUp) {
            if (QThread::currentThread() != QCoreApplication::instance()->thread()) wrongThread = true;
            if (settingUp) {
                ++setUpCalls;
                return;
            }
            const auto now = std::chrono::steady_clock::now();
            ++ticks;
            d.SetText(QStringLiteral("Tick %1").arg(ticks.load()));
            tickTimes.push_back(now);
        },
        1);
    EXPECT_EQ(result, mrOk);
    EXPECT_EQ(setUpCalls, 1);
    EXPECT_FALSE(wrongThread);
    const int atClose = ticks;
    EXPECT_GE(atClose, 5);
    for (std::size_t i = 1; i < tickTimes.size(); ++i)
        EXPECT_GE(std::chrono::duration_cast<std::chrono::microseconds>(tickTimes[i] - tickTimes[i - 1]).count(),
                  10000)
            << "ticks come one interval (10 ms) apart, tick " << i + 1 << " (µs)";
    waitUntil([] { return false; }, std::chrono::milliseconds(100));
    EXPECT_EQ(ticks, atClose) << "no tick after the dialog closed";
}

TEST_F(DialogTest, NonModalDialogTimesOutWithTheChosenResult) {
    QElapsedTimer clock;
    clock.start();
    responder->then(DialogResponder::Leave());
    std::shared_ptr<Ivx_DialogInterface> handle =
        Tvx_Dialogs::MessageDlgInterface(QStringLiteral("Läuft"), QStringLiteral("Abbrechen?"), mtInformation,
                                         {mbOK, mbCancel}, 0, 6000, mrCancel);
    // Returned at once, not after the time-out, however long a loaded machine takes to
    // make the window.
    EXPECT_LT(clock.elapsed(), 5000);
    EXPECT_TRUE(handle->Visible());
    EXPECT_EQ(handle->Result(), 0);
    EXPECT_TRUE(waitUntil([&] { return !handle->Visible(); }));
    EXPECT_GE(clock.elapsed(), 5950);
    EXPECT_EQ(handle->Result(), mrCancel);
    // No countdown or bar with this time-out.
    EXPECT_FALSE(responder->Seen().back().progressVisible);
    EXPECT_EQ(responder->Seen().back().content, "Abbrechen?");
}

TEST_F(DialogTest, NonModalTimeOutResultWithoutButtonDoesNothing) {
    responder->then([](QDialog& dialog, SeenDialog&) {
        QTimer::singleShot(700, &dialog, [&dialog] {
            SeenDialog ignored;
            DialogResponder::Click(mrOk)(dialog, ignored);
        });
    });
    auto handle = Tvx_Dialogs::MessageDlgInterface(QString(), QStringLiteral("x"), mtInformation, {mbOK, mbCancel}, 0,
                                                   200, mrNo);
    EXPECT_TRUE(waitUntil([&] { return !handle->Visible(); }));
    EXPECT_EQ(handle->Result(), mrOk);
}

TEST_F(DialogTest, NonModalCloseDialogAndResultCallback) {
    std::atomic<bool> shown{false};
    responder->then([&](QDialog&, SeenDialog&) { shown = true; });
    std::shared_ptr<Ivx_DialogInterface> answered;
    bool callbackOnGui = false;
    auto handle =
        Tvx_Dialogs::MessageDlgInterface(QString(), QStringLiteral("Ja oder nein?"), mtConfirmation, {mbYes, mbNo}, 0,
                                         0, 0);
    handle->SetResultCallback([&](const std::shared_ptr<Ivx_DialogInterface>& h) {
        callbackOnGui = QThread::currentThread() == QCoreApplication::instance()->thread();
        answered = h;
    });
    // Closed from a worker thread, as a program would, once the dialog is up (the GUI
    // thread runs the dialog's modal loop meanwhile).
    std::thread closer([&] {
        for (int i = 0; i < 1000 && !shown; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        handle->CloseDialog(mrYes);
    });
    EXPECT_TRUE(waitUntil([&] { return answered != nullptr; }));
    closer.join();
    EXPECT_TRUE(callbackOnGui);
    EXPECT_EQ(answered.get(), handle.get());
    EXPECT_EQ(handle->Result(), mrYes);
    EXPECT_FALSE(handle->Visible());
    // After closing: returns the answer and changes nothing; a late callback is never called.
    EXPECT_EQ(handle->CloseDialog(mrNo), mrYes);
    bool lateCalled = false;
    handle->SetResultCallback([&](const std::shared_ptr<Ivx_DialogInterface>&) { lateCalled = true; });
    waitUntil([] { return false; }, std::chrono::milliseconds(100));
    EXPECT_FALSE(lateCalled);
    EXPECT_EQ(handle->Result(), mrYes);
}

TEST_F(DialogTest, NonModalHelpAnswerEndsVisibility) {
    responder->then(DialogResponder::Click(mrHelp));
    auto handle = Tvx_Dialogs::MessageDlgInterface(QString(), QStringLiteral("Hilfe"), mtInformation, {mbOK, mbHelp},
                                                   0, 0, 0);
    EXPECT_TRUE(waitUntil([&] { return !handle->Visible(); }));
    EXPECT_EQ(handle->Result(), -1);
}

}  // namespace
}  // namespace vexa::test
