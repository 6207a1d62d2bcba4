/*
 * Keeps dialogs and exceptions in memory, newest first, and renders them as text for viewer
 * widgets. Each Create fills an entry and passes it to insert, which stores it, trims the list and
 * notifies the viewers. Viewers register in their constructor and leave in their destructor, and
 * while one is registered nothing is trimmed. The list and the viewers have no lock, so all of
 * this belongs on the GUI thread; AddToHistoryStack carries calls from other threads there.
 */
#include "ui/dialogs/DialogHistory.h"

#include <QFont>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QVBoxLayout>

#include <cxxabi.h>

#include <algorithm>
#include <cstdlib>
#include <typeinfo>

#include "framework/gui/FaceSubstitution.h"
#include "ui/core/GuiThread.h"
#include "ui/dialogs/Dialogs.h"

namespace vexa::ui {

namespace {

constexpr int kKeepWithoutViewer = 1000;  // count minus one may reach this

QString answerText(TAnswerTyp kind) {
    switch (kind) {
        case atOldStyle: return QStringLiteral(" OldStyle Dialog");
        case atDialog: return QStringLiteral(" Dialog");
        case atAutoAnswered: return QStringLiteral(" Automatisch beantworteter Dialog");
        case atTimeOut: return QStringLiteral(" TimeOut Dialog");
        case atNone: break;
    }
    return {};
}

// With indent 2, the text "a", CR LF, CR LF, "b", LF becomes three lines: "a" and "b", each after
// two blanks, with a line of two blanks between them.
void addIndented(QStringList& lines, const QString& text, int indent) {
    const QString pad(indent, QChar(u' '));
    if (text.contains(QChar(u'\r')) || text.contains(QChar(u'\n'))) {
        // CR LF comes first in the pattern, so the pair counts as one break and not two.
        QStringList parts = text.split(QRegularExpression(QStringLiteral("\r\n|\r|\n")));
        // A final line break ends the last line; it opens no empty one.
        if (!parts.isEmpty() && parts.last().isEmpty()) parts.removeLast();
        for (const QString& part : parts) lines << pad + part;
    } else {
        lines << pad + text;
    }
}

// typeid on the reference gives the dynamic type, so a derived exception is named as itself and
// not as std::exception.
QString className(const std::exception& e) {
    const char* mangled = typeid(e).name();
    int status = 0;
    // __cxa_demangle returns a malloc'ed buffer, hence the free deleter. If it fails, the mangled
    // name is used.
    std::unique_ptr<char, decltype(&std::free)> demangled(abi::__cxa_demangle(mangled, nullptr, nullptr, &status),
                                                          &std::free);
    return QString::fromUtf8(status == 0 && demangled ? demangled.get() : mangled);
}

}  // namespace

// Values without a case keep their number: 10 gives "Unbekannt 10".
QString HistoryResultText(int result) {
    switch (result) {
        case 1: return QStringLiteral("mrOK");
        case 2: return QStringLiteral("mrCancel");
        case 3: return QStringLiteral("mrAbort");
        case 4: return QStringLiteral("mrRetry");
        case 5: return QStringLiteral("mrIgnore");
        case 6: return QStringLiteral("mrYes");
        case 7: return QStringLiteral("mrNo");
        case 8: return QStringLiteral("mrClose");
        case 12: return QStringLiteral("mrAll");
        case 13: return QStringLiteral("mrNoToAll");
        case 14: return QStringLiteral("mrYesToAll");
        default: return QStringLiteral("Unbekannt %1").arg(result);
    }
}

// --- entries -------------------------------------------------------------------------

void THistorieItem::Create(const QString& AInstruction, const QString& AContent, TMsgDlgType ADlgType,
                           TMsgDlgButtons AButtons, TMsgDlgBtn ADefaultButton, const QString& AGuid,
                           TAnswerTyp AAnswerTyp, int AResult) {
    auto item = std::make_unique<THistorieItem>();
    item->HistorieType = htMessageDlg;
    item->Instruction = AInstruction;
    item->Content = AContent;
    item->DlgType = ADlgType;
    item->Buttons = AButtons;
    item->DefaultButton = ADefaultButton;
    item->Guid = AGuid;
    item->AnswerTyp = AAnswerTyp;
    item->Result = AResult;
    // The time is taken when the entry is made. For a call queued from another thread that is when
    // the GUI thread gets to it, not when the call was issued.
    item->TimeStamp = QDateTime::currentDateTime();
    THistorie::Instance().insert(std::move(item));
}

// Unlike AddToHistoryStack this does not change threads, so the caller must already be on the GUI
// thread.
void THistorieItem::Create(const std::exception& AException) {
    auto item = std::make_unique<THistorieItem>();
    item->HistorieType = htException;
    item->Instruction = className(AException);
    item->Content = QString::fromUtf8(AException.what());
    item->TimeStamp = QDateTime::currentDateTime();
    THistorie::Instance().insert(std::move(item));
}

// --- the history ---------------------------------------------------------------------

THistorie& THistorie::Instance() {
    static THistorie history;  // made on first use, GUI thread only
    return history;
}

// New entries go to the front, so the trimming that pops from the back drops the oldest.
void THistorie::insert(std::unique_ptr<THistorieItem> item) {
    items_.push_front(std::move(item));
    GarbageCollect();
    notifyViewers();
}

void THistorie::notifyViewers() {
    // Works on a copy because a handler may open another viewer, which appends to viewers_ and
    // could invalidate the iteration. Such a viewer is not called in this round, but its
    // constructor has already collected the current text.
    const std::vector<THistorieFrame*> viewers = viewers_;
    for (THistorieFrame* frame : viewers) {
        if (!frame->OnChangeHistorie) continue;
        try {
            // The history does not refresh the memo itself; that is left to the handler, which can
            // call Collect.
            frame->OnChangeHistorie(*frame);
        } catch (...) {
            // one viewer's failure does not keep the others from their update
        }
    }
}

void THistorie::Clear() {
    items_.clear();
    notifyViewers();
}

// Up to 1001 entries stay: with 1002, 1001 is greater than 1000 and one is dropped. What piled up
// while a viewer was open goes at the first call after the last viewer has closed, such as the
// next insert.
void THistorie::GarbageCollect() {
    if (!viewers_.empty()) return;  // an open viewer never loses lines
    while (static_cast<int>(items_.size()) - 1 > kKeepWithoutViewer) items_.pop_back();
}

THistorieFrame* THistorie::CreateView(QWidget* owner) {
    auto* frame = new THistorieFrame(owner);  // owned by its Qt parent
    frame->show();
    return frame;
}

// An entry gives a heading with time and kind, the instruction, the content indented by two, the
// result and a separator. An empty instruction or content adds no line, so an entry with neither
// takes three lines.
QString THistorie::Text() const {
    QStringList lines;
    const QString separator(73, QChar(0x2014));
    for (const auto& item : items_) {
        lines << item->TimeStamp.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) +
                     (item->HistorieType == htException ? QStringLiteral(" Exception")
                                                        : QStringLiteral(" MessageDlg")) +
                     answerText(item->AnswerTyp);
        if (!item->Instruction.isEmpty()) addIndented(lines, item->Instruction, 0);
        if (!item->Content.isEmpty()) addIndented(lines, item->Content, 2);
        lines << HistoryResultText(item->Result);
        lines << separator;
    }
    return lines.join(QChar(u'\n'));
}

// --- the viewer ----------------------------------------------------------------------

THistorieFrame::THistorieFrame(QWidget* owner) : QWidget(owner) {
    setObjectName(QStringLiteral("vx_HistorieFrame"));
    auto* layout = new QVBoxLayout(this);  // Qt parents own the widgets
    layout->setContentsMargins(4, 4, 4, 4);
    memo_ = new QPlainTextEdit(this);
    memo_->setReadOnly(true);
    memo_->setLineWrapMode(QPlainTextEdit::NoWrap);
    memo_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    memo_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    gui::InstallFaceSubstitutions();  // "Courier New" renders with its installed stand-in
    QFont mono(QStringLiteral("Courier New"));
    mono.setStyleHint(QFont::Monospace);
    memo_->setFont(mono);
    layout->addWidget(memo_);
    // An owner without a layout gets one that this frame fills; an existing layout just receives
    // the frame as a further item. Without an owner the frame is a window of its own.
    if (owner != nullptr && owner->layout() == nullptr) {
        auto* fill = new QVBoxLayout(owner);
        fill->setContentsMargins(0, 0, 0, 0);
        fill->addWidget(this);
    } else if (owner != nullptr) {
        owner->layout()->addWidget(this);
    }
    Collect();
    // From here until the destructor, the history keeps all its entries.
    THistorie::Instance().viewers_.push_back(this);
}

// Leaving the list keeps notifyViewers from calling a destroyed frame, and once the last viewer
// has left, trimming works again.
THistorieFrame::~THistorieFrame() {
    auto& viewers = THistorie::Instance().viewers_;
    viewers.erase(std::remove(viewers.begin(), viewers.end(), this), viewers.end());
}

void THistorieFrame::Collect() { memo_->setPlainText(THistorie::Instance().Text()); }

// Empties only this display. The entries stay in the history, and the next Collect shows them
// again.
void THistorieFrame::Clear() { memo_->clear(); }

// --- the dialog layer's entry points -------------------------------------------------

THistorie& Tvx_Dialogs::GetHistorie() { return THistorie::Instance(); }

void Tvx_Dialogs::AddToHistoryStack(const QString& AInstruction, const QString& AContent, TMsgDlgType ADlgType,
                                    TMsgDlgButtons AButtons, TMsgDlgBtn ADefaultButton, const QString& AGuid,
                                    TAnswerTyp AAnswerTyp, int AResult) {
    if (IsGuiThread()) {
        THistorieItem::Create(AInstruction, AContent, ADlgType, AButtons, ADefaultButton, AGuid, AAnswerTyp, AResult);
        return;
    }
    // Captures copies, since the caller's strings may be gone when the call runs. Without a Qt
    // application IsGuiThread is false and the queued call is dropped, so nothing is recorded.
    QueueOnGuiThread([=] {
        THistorieItem::Create(AInstruction, AContent, ADlgType, AButtons, ADefaultButton, AGuid, AAnswerTyp, AResult);
    });
}

}  // namespace vexa::ui
