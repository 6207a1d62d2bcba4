/*
 * Builds the modal message box in its constructor: an icon beside scrolling text, and a row of
 * buttons below. Each button except Help ends the dialog through done with its modal result, and
 * reject takes the same way with mrCancel. The whole message stays in message_, while the label
 * gets only a bounded copy.
 */
#include "ui/dialogs/ClassicMessageForm.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include "ui/dialogs/BoundedText.h"
#include "ui/dialogs/ContentScroller.h"
#include "ui/dialogs/DialogState.h"
#include "ui/dialogs/TaskDialog.h"

namespace vexa::ui {

namespace {

QIcon typeIcon(TMsgDlgType type) {
    QStyle* style = QApplication::style();
    switch (type) {
        case mtWarning: return style->standardIcon(QStyle::SP_MessageBoxWarning);
        case mtError: return style->standardIcon(QStyle::SP_MessageBoxCritical);
        case mtInformation: return style->standardIcon(QStyle::SP_MessageBoxInformation);
        case mtConfirmation: return style->standardIcon(QStyle::SP_MessageBoxQuestion);
        case mtCustom: break;
    }
    return {};
}

}  // namespace

TClassicMessageForm::TClassicMessageForm(const QString& message, TMsgDlgType type, TMsgDlgButtons buttons,
                                         TMsgDlgBtn defaultButton, QWidget* parent)
    : QDialog(parent), message_(message), type_(type) {
    setObjectName(QStringLiteral("vx_ClassicMessageForm"));
    setWindowTitle(type == mtCustom ? detail::applicationTitle() : DialogTypeCaption(type));
    setModal(true);

    auto* outer = new QVBoxLayout(this);  // Qt parents own the widgets
    auto* row = new QHBoxLayout();
    // mtCustom has a null icon, so no icon label is made and the text takes the whole row.
    const QIcon icon = typeIcon(type);
    if (!icon.isNull()) {
        auto* iconLabel = new QLabel(this);
        iconLabel->setObjectName(QStringLiteral("vx_Icon"));
        iconLabel->setPixmap(icon.pixmap(32, 32));
        row->addWidget(iconLabel, 0, Qt::AlignTop);
    }
    auto* text = new QLabel(DisplayText(BoundedShownText(message)), this);
    text->setObjectName(QStringLiteral("vx_Content"));
    // The default AutoText would render a message that looks like HTML as markup.
    text->setTextFormat(Qt::PlainText);
    text->setWordWrap(true);
    // A long text scrolls inside the form, which keeps its buttons on the screen.
    row->addWidget(new TContentScroller(*text, this), 1);
    outer->addLayout(row);

    auto* buttonRow = new QHBoxLayout();
    buttonRow->addStretch(1);
    // Walking the enum fixes the order of the buttons, whatever order the caller named them in.
    for (int i = 0; i < kMsgDlgBtnCount; ++i) {
        const auto id = static_cast<TMsgDlgBtn>(i);
        if (!buttons.Contains(id)) continue;
        auto* button = new QPushButton(ButtonCaption(id), this);
        button->setObjectName(QStringLiteral("vx_Button"));
        button->setProperty("vx_modalResult", ButtonModalResult(id));
        button->setDefault(id == defaultButton);
        // Auto-default buttons would take over Enter when focused. With this off, Enter stays with
        // defaultButton; if that is not in the set, no button is the default.
        button->setAutoDefault(false);
        if (id != mbHelp) {
            const int result = ButtonModalResult(id);
            connect(button, &QPushButton::clicked, this, [this, result] { done(result); });
        }
        buttonRow->addWidget(button);
    }
    buttonRow->addStretch(1);
    outer->addLayout(buttonRow);
    setMinimumWidth(240);
}

// Escape and the window's close button arrive here. QDialog::reject would end with 0 instead of
// mrCancel.
void TClassicMessageForm::reject() { done(mrCancel); }

}  // namespace vexa::ui
