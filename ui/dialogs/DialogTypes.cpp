/*
 * Turns button and dialog-type enum values into their captions and modal results. Button data sits
 * in one constant table that both button lookups index by enum value.
 */
#include "ui/dialogs/DialogTypes.h"

#include <array>
#include <bit>

namespace vexa::ui {

namespace {

struct ButtonRow {
    const char* caption;
    int modalResult;
};

// Indexed by TMsgDlgBtn, so the rows must stay in enum order: mbHelp is 10 and must find "&Help"
// with mrHelp, -1. The at() lookups throw std::out_of_range for a value past the last row.
constexpr std::array<ButtonRow, kMsgDlgBtnCount> kButtons{{
    {"&Yes", mrYes},
    {"&No", mrNo},
    {"OK", mrOk},
    {"Cancel", mrCancel},
    {"&Abort", mrAbort},
    {"&Retry", mrRetry},
    {"&Ignore", mrIgnore},
    {"&All", mrAll},
    {"N&o to All", mrNoToAll},
    {"Yes to &All", mrYesToAll},
    {"&Help", mrHelp},
    {"&Close", mrClose},
}};

}  // namespace

int TMsgDlgButtons::Count() const { return std::popcount(bits_); }

QString ButtonCaption(TMsgDlgBtn button) { return QString::fromUtf8(kButtons.at(button).caption); }

int ButtonModalResult(TMsgDlgBtn button) { return kButtons.at(button).modalResult; }

QString DialogTypeCaption(TMsgDlgType type) {
    switch (type) {
        case mtWarning: return QStringLiteral("Warning");
        case mtError: return QStringLiteral("Error");
        case mtInformation: return QStringLiteral("Information");
        case mtConfirmation: return QStringLiteral("Confirm");
        case mtCustom: break;
    }
    return {};
}

}  // namespace vexa::ui
