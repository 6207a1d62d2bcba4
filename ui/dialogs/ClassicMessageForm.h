#pragma once
#include <QDialog>
#include <QString>

#include "ui/dialogs/DialogTypes.h"

namespace vexa::ui {

// The classic message form: icon, text and the requested buttons in their fixed order.
// Closing it without a button answers Cancel (2); the Help button does not close it.
class TClassicMessageForm : public QDialog {
public:
    TClassicMessageForm(const QString& message, TMsgDlgType type, TMsgDlgButtons buttons, TMsgDlgBtn defaultButton,
                        QWidget* parent = nullptr);

    QString Message() const { return message_; }
    TMsgDlgType DlgType() const { return type_; }
    void reject() override;

private:
    QString message_;
    TMsgDlgType type_;
};

}  // namespace vexa::ui
