#pragma once
#include <QString>

#include <cstdint>

#include "ui/dialogs/TaskDialog.h"

namespace vexa::ui {

// Answers a task dialog with one of its buttons when its time has run out. A time-out
// above one second shows a shrinking progress bar and a countdown line under the
// content. Made by the dialog builder for the first enabled default button, freed after
// the dialog closed; it fires at most once.
class TMessageDlgTimeOutHandler {
public:
    TMessageDlgTimeOutHandler(Tvx_CustomTaskDialog& dialog, const TTaskDialogButtonItem& button,
                              std::int64_t timeOutMs);
    ~TMessageDlgTimeOutHandler();
    TMessageDlgTimeOutHandler(const TMessageDlgTimeOutHandler&) = delete;
    TMessageDlgTimeOutHandler& operator=(const TMessageDlgTimeOutHandler&) = delete;

    bool TimeOutRaised() const { return timeOutRaised_; }

    // The countdown line for the given remaining milliseconds and button caption.
    static QString CountdownLine(double remainingMs, const QString& buttonCaption);

private:
    void updateText(std::int64_t elapsedMs);
    void tick(std::int64_t elapsedMs);
    void detach();

    QString originMessage_;
    std::int64_t timeOut_;
    Tvx_CustomTaskDialog& dialog_;
    const TTaskDialogButtonItem& button_;
    bool timeOutRaised_ = false;
    bool attached_ = false;
};

}  // namespace vexa::ui
