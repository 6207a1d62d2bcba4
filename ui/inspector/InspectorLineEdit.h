#pragma once
#include <QApplication>
#include <QClipboard>
#include <QLineEdit>

#include <functional>
#include <optional>

namespace vexa::ui {

// The most characters the in-place editor lays out. A line editor lays out its whole
// text whenever it changes and draws it at every paint, and its cursor blinks twice a
// second: a value of 15 MiB held the window for minutes, one of a megabyte took most of
// a processor while it was open. A value this long edits in a moment.
inline constexpr int kWholeEditChars = 64 * 1024;
// Characters of a longer value that its editor shows, more than the column ever holds.
inline constexpr int kElidedEditChars = 256;

// The in-place editor of a value in the inspector. A value up to kWholeEditChars is
// edited as in any line editor. A longer one (from a file, the registry or a broker)
// opens elided and read-only: the editor keeps the whole value and shows its start, and
// the user can only replace it as a whole. Typing replaces it with what is typed,
// deleting empties it, pasting replaces it with the clipboard's text; Esc, or Enter
// with nothing replaced, leaves it as it was. Copying carries the whole value and
// cutting carries it and empties the editor; what it shows is never taken for the value.
// A masked editor (a password) shows an elided value as "*" only, never its characters,
// and gives nothing to the clipboard. A key that would make a value longer than
// kWholeEditChars is refused with a beep.
class TInspectorLineEdit : public QLineEdit {
    Q_OBJECT
public:
    TInspectorLineEdit(bool masked, QWidget* parent);

    // Opens the editor on a value.
    void Open(const QString& value);
    // The value the editor holds: the whole of it, also while it shows elided.
    QString Value() const { return whole_ ? *whole_ : text(); }
    // Whether the editor holds another value than it was opened on.
    bool Changed() const { return Value() != opened_; }
    // Whether the editor shows its value elided (and holds it whole beside).
    bool Elided() const { return whole_.has_value(); }
    // What the editor puts on the clipboard when copying, and offers as the primary
    // selection: the whole value while elided, the selected text otherwise; nothing from
    // a masked editor.
    QString Offered() const;

    // The sign of a refused key: the platform's beep (tests may listen instead).
    std::function<void()> Beep = &QApplication::beep;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    // Holds a value: in the editor when short, else elided.
    void Hold(const QString& value);
    // Puts a text of the user's in place of the selection (of the whole value while
    // elided).
    void Insert(const QString& typed);
    void PasteFrom(QClipboard::Mode mode);
    // Puts what the editor offers (if anything) on the clipboard or the primary selection.
    void Offer(QClipboard::Mode mode) const;
    // Copies the value while elided, then empties the editor.
    void CutElided();
    // Lets the line editor handle an event of the elided form, which may select shown text.
    void ShownHandles(const std::function<void()>& handle);
    // Shows the start of an elided value with all of it selected, as a fresh editor does.
    void SelectElided();

    bool masked_;
    QString opened_;
    std::optional<QString> whole_;
};

}  // namespace vexa::ui
