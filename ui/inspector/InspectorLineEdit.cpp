#include "ui/inspector/InspectorLineEdit.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QDropEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>

#include "ui/dialogs/BoundedText.h"

namespace vexa::ui {

namespace {

// Keys that remove text: in an elided value they remove all of it.
bool Deletes(const QKeyEvent& event) {
    if (event.key() == Qt::Key_Backspace || event.key() == Qt::Key_Delete) return true;
    for (QKeySequence::StandardKey key : {QKeySequence::Cut, QKeySequence::DeleteStartOfWord,
                                          QKeySequence::DeleteEndOfWord, QKeySequence::DeleteEndOfLine,
                                          QKeySequence::DeleteCompleteLine})
        if (event.matches(key)) return true;
    return false;
}

// A key that types its text, as the line editor takes it.
bool Types(const QKeyEvent& event) {
    const QString text = event.text();
    return !text.isEmpty() && text.at(0).isPrint() &&
           !(event.modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier));
}

}  // namespace

TInspectorLineEdit::TInspectorLineEdit(bool masked, QWidget* parent) : QLineEdit(parent), masked_(masked) {
    // Every value up to the bound opens whole, so the bound cuts nothing that was only
    // opened; a longer paste or drop is taken whole below, elided.
    setMaxLength(kWholeEditChars);
    setFrame(false);
    if (masked_) setEchoMode(QLineEdit::Password);
}

void TInspectorLineEdit::Open(const QString& value) {
    Hold(value);
    // A short value as the editor took it: a text left as it shows is no edit.
    opened_ = Value();
}

void TInspectorLineEdit::Hold(const QString& value) {
    if (value.size() <= kWholeEditChars) {
        whole_.reset();
        setReadOnly(false);
        setEchoMode(masked_ ? QLineEdit::Password : QLineEdit::Normal);
        setText(value);
        return;
    }
    whole_ = value;
    setReadOnly(true);
    // A masked value is shown as its row shows it: stars, never a character of it (the
    // editor's own mask would hide the "…" that says it is cut).
    setEchoMode(QLineEdit::Normal);
    setText(OneLineShownText(masked_ ? QString(kElidedEditChars + 1, QLatin1Char('*')) : value.left(kElidedEditChars + 1),
                             kElidedEditChars));
    SelectElided();
}

void TInspectorLineEdit::SelectElided() {
    const int length = static_cast<int>(text().size());
    setSelection(length, -length);
}

void TInspectorLineEdit::Insert(const QString& typed) {
    if (whole_) {
        Hold(typed);
        return;
    }
    if (isReadOnly()) return;
    const int at = hasSelectedText() ? selectionStart() : cursorPosition();
    const int removed = hasSelectedText() ? selectionLength() : 0;
    // A number's editor checks what it takes (and no number is this long).
    if (validator() || text().size() - removed + typed.size() <= kWholeEditChars) {
        insert(typed);
        return;
    }
    Hold(text().left(at) + typed + text().mid(at + removed));
}

void TInspectorLineEdit::PasteFrom(QClipboard::Mode mode) {
    const QString clip = QGuiApplication::clipboard()->text(mode);
    if (clip.isEmpty() && (whole_ || !hasSelectedText())) return;
    Insert(clip);
}

void TInspectorLineEdit::keyPressEvent(QKeyEvent* event) {
    if (event->matches(QKeySequence::Paste)) {
        PasteFrom(QClipboard::Clipboard);
        event->accept();
        return;
    }
    if (whole_ && (Deletes(*event) || Types(*event))) {
        Hold(Types(*event) ? event->text() : QString());
        event->accept();
        return;
    }
    QLineEdit::keyPressEvent(event);
}

void TInspectorLineEdit::focusInEvent(QFocusEvent* event) {
    QLineEdit::focusInEvent(event);
    if (whole_) SelectElided();
}

void TInspectorLineEdit::contextMenuEvent(QContextMenuEvent* event) {
    QMenu* menu = createStandardContextMenu();  // a child of this editor, deleted when it closes
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // The menu's paste goes the way of the paste key. The line editor names its entry with
    // its own text; an elided value (read-only to the editor) gets the same entry.
    const QString pasteText = QCoreApplication::translate("QLineEdit", "&Paste");
    QAction* paste = nullptr;
    for (QAction* action : menu->actions())
        if (action->text().startsWith(pasteText)) paste = action;
    if (paste) {
        disconnect(paste, &QAction::triggered, nullptr, nullptr);
    } else if (whole_) {
        paste = new QAction(pasteText + QLatin1Char('\t') + QKeySequence(QKeySequence::Paste).toString(QKeySequence::NativeText),
                            menu);  // owned by the menu
        const QList<QAction*> actions = menu->actions();
        menu->insertAction(actions.size() > 1 ? actions.at(1) : nullptr, paste);
    }
    if (paste) {
        paste->setEnabled((whole_ || !isReadOnly()) && !QGuiApplication::clipboard()->text().isEmpty());
        connect(paste, &QAction::triggered, this, [this] { PasteFrom(QClipboard::Clipboard); });
    }
    menu->popup(event->globalPos());
}

void TInspectorLineEdit::dropEvent(QDropEvent* event) {
    // A drop from elsewhere that would pass the bound is taken whole; the editor's own
    // drop handles the rest (and moves within the editor).
    if (!whole_ && !isReadOnly() && !validator() && event->source() != this && event->mimeData()->hasText()) {
        const QString dropped = event->mimeData()->text();
        if (text().size() + dropped.size() > kWholeEditChars) {
            const int at = cursorPositionAt(event->position().toPoint());
            Hold(text().left(at) + dropped + text().mid(at));
            event->acceptProposedAction();
            return;
        }
    }
    QLineEdit::dropEvent(event);
}

void TInspectorLineEdit::mouseReleaseEvent(QMouseEvent* event) {
    // The middle button pastes the selection where the platform has one.
    if (event->button() == Qt::MiddleButton && QGuiApplication::clipboard()->supportsSelection() &&
        (whole_ || !isReadOnly()) && rect().contains(event->position().toPoint())) {
        if (!whole_) deselect();
        PasteFrom(QClipboard::Selection);
        event->accept();
        return;
    }
    QLineEdit::mouseReleaseEvent(event);
}

}  // namespace vexa::ui
