#include "ui/inspector/InspectorLineEdit.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QDropEvent>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>

#include "ui/dialogs/BoundedText.h"

namespace vexa::ui {

namespace {

// Keys that remove text and copy it, as the line editor takes them: in an elided value
// they remove all of it.
bool Cuts(const QKeyEvent& event) {
    for (QKeySequence::StandardKey key : {QKeySequence::Cut, QKeySequence::DeleteEndOfLine, QKeySequence::DeleteCompleteLine})
        if (event.matches(key)) return true;
    return false;
}

// Keys that remove text: in an elided value they remove all of it.
bool Deletes(const QKeyEvent& event) {
    return event.key() == Qt::Key_Backspace || event.key() == Qt::Key_Delete ||
           event.matches(QKeySequence::DeleteStartOfWord) || event.matches(QKeySequence::DeleteEndOfWord);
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
    // The line editor drops a key that would pass the bound without a sign; the user hears
    // it. (A number's editor refuses what is no number as before, silently.)
    connect(this, &QLineEdit::inputRejected, this, [this] {
        if (!validator() && Beep) Beep();
    });
}

QString TInspectorLineEdit::Offered() const {
    if (masked_) return {};
    return whole_ ? *whole_ : selectedText();
}

void TInspectorLineEdit::Offer(QClipboard::Mode mode) const {
    const QString offered = Offered();
    if (!offered.isEmpty()) QGuiApplication::clipboard()->setText(offered, mode);
}

void TInspectorLineEdit::CutElided() {
    Offer(QClipboard::Clipboard);
    Hold(QString());
}

void TInspectorLineEdit::ShownHandles(const std::function<void()>& handle) {
    // The line editor offers the text it shows selected as the primary selection after a
    // click or a key, unless it masks it. The shown stars of a masked value are masked
    // for that while, so nothing is offered; else the whole value takes the shown text's
    // place.
    if (masked_) setEchoMode(QLineEdit::Password);
    handle();
    if (masked_) {
        if (whole_) setEchoMode(QLineEdit::Normal);
        return;
    }
    if (whole_ && hasSelectedText() && QGuiApplication::clipboard()->supportsSelection()) Offer(QClipboard::Selection);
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
        // The shown text stands for the value (as copied by a build that copied what it
        // showed): pasted back, it leaves the value as it is.
        if (typed == text()) {
            SelectElided();
            return;
        }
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
    if (whole_) {
        if (event->matches(QKeySequence::Copy)) {
            Offer(QClipboard::Clipboard);
        } else if (Cuts(*event)) {
            CutElided();
        } else if (Deletes(*event) || Types(*event)) {
            Hold(Types(*event) ? event->text() : QString());
        } else {
            ShownHandles([this, event] { QLineEdit::keyPressEvent(event); });
            return;
        }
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
    // The line editor names its entries with its own texts. Its paste goes the way of the
    // paste key. An elided value (read-only to the editor) gets the cut and paste entries
    // of an editable one, and its entries copy the whole value, as its keys do.
    const auto entry = [menu](const char* text) -> QAction* {
        const QString name = QCoreApplication::translate("QLineEdit", text);
        for (QAction* action : menu->actions())
            if (action->text().startsWith(name)) return action;
        return nullptr;
    };
    // An entry of the elided form in place of the editor's own, or before `before`.
    const auto elidedEntry = [menu](QAction* own, const char* text, QKeySequence::StandardKey key,
                                    QAction* before) -> QAction* {
        if (own) {
            disconnect(own, &QAction::triggered, nullptr, nullptr);
            return own;
        }
        auto* action = new QAction(QCoreApplication::translate("QLineEdit", text) + QLatin1Char('\t') +
                                       QKeySequence(key).toString(QKeySequence::NativeText),
                                   menu);  // owned by the menu
        menu->insertAction(before, action);
        return action;
    };
    QAction* copy = entry("&Copy");
    QAction* paste = entry("&Paste");
    if (paste) disconnect(paste, &QAction::triggered, nullptr, nullptr);
    if (whole_) {
        QAction* cut = elidedEntry(entry("Cu&t"), "Cu&t", QKeySequence::Cut, copy);
        cut->setEnabled(!masked_);
        connect(cut, &QAction::triggered, this, [this] { CutElided(); });
        if (copy) {
            disconnect(copy, &QAction::triggered, nullptr, nullptr);
            copy->setEnabled(!masked_);
            connect(copy, &QAction::triggered, this, [this] { Offer(QClipboard::Clipboard); });
        }
        const QList<QAction*> actions = menu->actions();
        const qsizetype afterCopy = copy ? actions.indexOf(copy) + 1 : 0;
        paste = elidedEntry(paste, "&Paste", QKeySequence::Paste, afterCopy < actions.size() ? actions.at(afterCopy) : nullptr);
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

void TInspectorLineEdit::inputMethodEvent(QInputMethodEvent* event) {
    // An input method's text that would pass the bound is refused as a key is, with a
    // sign and whole, where the line editor would keep what fits and drop the rest.
    if (!whole_ && !isReadOnly() && !validator() && !event->commitString().isEmpty() &&
        text().size() - selectionLength() - event->replacementLength() + event->commitString().size() > kWholeEditChars) {
        if (Beep) Beep();
        QInputMethodEvent composing(event->preeditString(), event->attributes());
        QLineEdit::inputMethodEvent(&composing);
        event->accept();
        return;
    }
    QLineEdit::inputMethodEvent(event);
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
    if (whole_) {
        ShownHandles([this, event] { QLineEdit::mouseReleaseEvent(event); });
        return;
    }
    QLineEdit::mouseReleaseEvent(event);
}

}  // namespace vexa::ui
