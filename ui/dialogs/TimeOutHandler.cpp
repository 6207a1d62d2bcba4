/*
 * Drives a dialog's countdown from its timer event. The constructor keeps the original text, hooks
 * OnTimer and sets the flags; each tick then computes text and bar from the elapsed time, so late
 * ticks add no drift. When time is up, it unhooks itself, restores the text and clicks the button.
 * Dialog and button are held by reference and must outlive the handler.
 */
#include "ui/dialogs/TimeOutHandler.h"

#include <algorithm>
#include <cmath>

#include "framework/core/Format.h"

namespace vexa::ui {

namespace {

// Blanks and control characters (every code up to 32) off both ends.
QString trimControls(const QString& s) {
    qsizetype begin = 0;
    qsizetype end = s.size();
    while (begin < end && s.at(begin).unicode() <= 32) ++begin;
    while (end > begin && s.at(end - 1).unicode() <= 32) --end;
    return s.mid(begin, end - begin);
}

}  // namespace

TMessageDlgTimeOutHandler::TMessageDlgTimeOutHandler(Tvx_CustomTaskDialog& dialog,
                                                     const TTaskDialogButtonItem& button,
                                                     std::int64_t timeOutMs)
    : originMessage_(dialog.Text()), timeOut_(timeOutMs), dialog_(dialog), button_(button) {
    dialog_.OnTimer = [this](Tvx_CustomTaskDialog&, std::int64_t elapsed) { tick(elapsed); };
    attached_ = true;
    TTaskDialogFlags flags = dialog_.Flags() | tfCallbackTimer;
    if (timeOut_ > 1000) flags |= tfShowProgressBar;
    dialog_.SetFlags(flags);
    dialog_.SetProgressRange(0, 100);
    dialog_.SetProgressPosition(100);
    updateText(0);
}

TMessageDlgTimeOutHandler::~TMessageDlgTimeOutHandler() { detach(); }

void TMessageDlgTimeOutHandler::detach() {
    // After a time-out the destructor stops here and leaves an OnTimer set since then alone.
    if (!attached_) return;
    attached_ = false;
    dialog_.OnTimer = nullptr;
}

QString TMessageDlgTimeOutHandler::CountdownLine(double remainingMs, const QString& buttonCaption) {
    QString caption = buttonCaption;
    caption.remove(QChar(u'&'));
    const double seconds = std::max(0.0, remainingMs / 1000.0);
    return QString::fromStdString(
        Format("Diese Meldung wird in %.0n Sekunden automatisch mit \"%s\" beantwortet.",
               {seconds, caption.toStdString()}));
}

void TMessageDlgTimeOutHandler::updateText(std::int64_t elapsedMs) {
    if (timeOut_ <= 1000) {
        dialog_.SetText(trimControls(originMessage_));
        return;
    }
    // The two CRs become a blank line in the label through DisplayText().
    dialog_.SetText(trimControls(originMessage_) + QStringLiteral("\r\r") +
                    CountdownLine(static_cast<double>(timeOut_ - elapsedMs), button_.Caption));
}

void TMessageDlgTimeOutHandler::tick(std::int64_t elapsedMs) {
    // Strictly less: with 5000 ms, a tick at exactly 5000 still shows 0 seconds and a later one
    // clicks.
    if (timeOut_ < elapsedMs) {
        detach();
        dialog_.SetFlags(dialog_.Flags() & ~static_cast<TTaskDialogFlags>(tfCallbackTimer));
        dialog_.SetText(originMessage_);
        timeOutRaised_ = true;
        button_.Click();
        return;
    }
    // With timeOut_ 5000 and 1250 ms elapsed the share is 25, so the bar stands at 75. max()
    // prevents a division by zero.
    const double share = static_cast<double>(elapsedMs) * 100.0 / static_cast<double>(std::max<std::int64_t>(1, timeOut_));
    const int percent = std::clamp(static_cast<int>(std::lround(share)), 0, 100);
    dialog_.SetProgressPosition(100 - percent);
    updateText(elapsedMs);
}

}  // namespace vexa::ui
