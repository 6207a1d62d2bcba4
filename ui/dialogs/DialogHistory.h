#pragma once
#include <QDateTime>
#include <QString>
#include <QWidget>

#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <vector>

#include "ui/dialogs/DialogTypes.h"

class QPlainTextEdit;

namespace vexa::ui {

enum THistorieType : std::uint8_t { htException = 1, htMessageDlg = 2 };

// One recorded dialog or exception.
class THistorieItem {
public:
    // A message-dialog entry, inserted into the history (GUI thread).
    static void Create(const QString& AInstruction, const QString& AContent, TMsgDlgType ADlgType,
                       TMsgDlgButtons AButtons, TMsgDlgBtn ADefaultButton, const QString& AGuid,
                       TAnswerTyp AAnswerTyp, int AResult);
    // An exception entry: its class name as instruction, its message as content.
    static void Create(const std::exception& AException);

    THistorieType HistorieType = htMessageDlg;
    QString Instruction;
    QString Content;
    TMsgDlgType DlgType = mtCustom;
    TMsgDlgButtons Buttons;
    TMsgDlgBtn DefaultButton = mbAbort;
    QString Guid;
    TAnswerTyp AnswerTyp = atNone;
    int Result = 0;
    QDateTime TimeStamp;  // local time of recording
};

class THistorieFrame;

// The process-wide, in-memory dialog history, newest first. Without an open viewer it
// keeps at most 1001 entries. Touched on the GUI thread only.
class THistorie {
public:
    static THistorie& Instance();

    int Count() const { return static_cast<int>(items_.size()); }
    const THistorieItem& Item(int index) const { return *items_.at(static_cast<std::size_t>(index)); }
    void Clear();
    void GarbageCollect();
    // A viewer placed in owner and shown; owned by owner (Qt parent).
    THistorieFrame* CreateView(QWidget* owner);

    // The history as the viewer shows it.
    QString Text() const;

private:
    friend class THistorieItem;
    friend class THistorieFrame;
    void insert(std::unique_ptr<THistorieItem> item);
    void notifyViewers();

    std::deque<std::unique_ptr<THistorieItem>> items_;
    std::vector<THistorieFrame*> viewers_;
};

// A read-only view of the history. It fills itself once when made; a host that wants a
// live view sets OnChangeHistorie (for instance to a handler that calls Collect).
class THistorieFrame : public QWidget {
public:
    explicit THistorieFrame(QWidget* owner = nullptr);
    ~THistorieFrame() override;

    void Collect();
    void Clear();
    QPlainTextEdit* Memo() const { return memo_; }

    std::function<void(THistorieFrame&)> OnChangeHistorie;

private:
    QPlainTextEdit* memo_ = nullptr;
};

// The view text of one result ("mrYes", "Unbekannt -1", ...).
QString HistoryResultText(int result);

}  // namespace vexa::ui
