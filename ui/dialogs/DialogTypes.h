#pragma once
#include <QString>

#include <cstdint>
#include <initializer_list>

namespace vexa::ui {

// Dialog types, in the platform's order.
enum TMsgDlgType : std::uint8_t { mtWarning, mtError, mtInformation, mtConfirmation, mtCustom };

// Buttons, in the platform's order: dialogs always add them in this order.
enum TMsgDlgBtn : std::uint8_t {
    mbYes, mbNo, mbOK, mbCancel, mbAbort, mbRetry, mbIgnore, mbAll, mbNoToAll, mbYesToAll, mbHelp, mbClose
};
inline constexpr int kMsgDlgBtnCount = 12;

// A set of buttons (16 bits, as stored by the platform).
class TMsgDlgButtons {
public:
    constexpr TMsgDlgButtons() = default;
    constexpr TMsgDlgButtons(std::initializer_list<TMsgDlgBtn> buttons) {
        for (TMsgDlgBtn b : buttons) bits_ |= bit(b);
    }
    static constexpr TMsgDlgButtons FromBits(std::uint16_t bits) {
        TMsgDlgButtons s;
        s.bits_ = bits & 0x0FFF;
        return s;
    }
    constexpr bool Contains(TMsgDlgBtn b) const { return (bits_ & bit(b)) != 0; }
    constexpr bool Empty() const { return bits_ == 0; }
    constexpr std::uint16_t Bits() const { return bits_; }
    int Count() const;
    constexpr TMsgDlgButtons& operator+=(TMsgDlgBtn b) {
        bits_ |= bit(b);
        return *this;
    }
    friend constexpr bool operator==(TMsgDlgButtons, TMsgDlgButtons) = default;

private:
    static constexpr std::uint16_t bit(TMsgDlgBtn b) { return static_cast<std::uint16_t>(1u << b); }
    std::uint16_t bits_ = 0;
};

// Modal results. A dialog result is an int: Help is -1, 0 means no dialog could be shown.
inline constexpr int mrNone = 0;
inline constexpr int mrOk = 1;
inline constexpr int mrCancel = 2;
inline constexpr int mrAbort = 3;
inline constexpr int mrRetry = 4;
inline constexpr int mrIgnore = 5;
inline constexpr int mrYes = 6;
inline constexpr int mrNo = 7;
inline constexpr int mrClose = 8;
inline constexpr int mrAll = 12;
inline constexpr int mrNoToAll = 13;
inline constexpr int mrYesToAll = 14;
inline constexpr int mrHelp = -1;

// How a dialog was answered (the history shows it).
enum TAnswerTyp : std::uint8_t { atOldStyle = 0, atDialog = 1, atAutoAnswered = 2, atTimeOut = 3, atNone = 255 };

// The button table: caption with accelerator, and modal result (Help -1).
QString ButtonCaption(TMsgDlgBtn button);
int ButtonModalResult(TMsgDlgBtn button);
// The window caption of a dialog type; empty for mtCustom (which takes the application title).
QString DialogTypeCaption(TMsgDlgType type);

}  // namespace vexa::ui
