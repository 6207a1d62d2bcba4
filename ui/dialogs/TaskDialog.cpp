/*
 * Describes a task dialog in a plain object and shows it through a short-lived window. Execute()
 * builds the window on the stack, publishes it in the shared live_ record, runs it modally and
 * copies the result back. Setters store a value in the dialog object first and then let an open
 * window refresh itself from there. Clicks made by code reach the window through a weak pointer to
 * the same record, while the drawn buttons call Finish() directly. An exception from the timer
 * handler is parked in the window and thrown again by Execute().
 */
#include "ui/dialogs/TaskDialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

#include "framework/gui/FaceSubstitution.h"
#include "ui/core/GuiThread.h"
#include "ui/dialogs/BoundedText.h"
#include "ui/dialogs/ContentScroller.h"
#include "ui/graphics/ImageList.h"
#include "ui/graphics/PngImage.h"

namespace vexa::ui {

namespace {

// The platform's task dialog fires its timer about every 200 ms; a finer tick keeps
// time-outs close to their nominal length.
constexpr int kTickMs = 100;
constexpr int kIconSize = 32;
// Pixel heights of the platform's task dialog texts (content 9 pt, instruction 12 pt).
constexpr int kContentPixels = 12;
// Points to pixels at 96 dpi: 9 * 96 / 72 = 12 and 12 * 96 / 72 = 16.
constexpr int kInstructionPixels = 16;
// The platform's task-dialog face; the face table maps it to the installed stand-in.
const char* const kDialogFace = "Segoe UI";

// The face table is installed before the font is made, so the face name can be mapped. A pixel
// size keeps the text height independent of the screen's dpi.
QFont dialogFont(int pixels) {
    gui::InstallFaceSubstitutions();
    QFont font(QString::fromLatin1(kDialogFace));
    font.setPixelSize(pixels);
    return font;
}

// The weak pointer is locked inside finish, not here, so the window pointer is read on the GUI
// thread even when the click comes from another one. If the dialog object is gone or its window
// has closed by then, nothing happens.
void clickLive(const std::weak_ptr<detail::TaskDialogLive>& weak, int modalResult) {
    auto finish = [weak, modalResult] {
        if (auto live = weak.lock(); live && live->window != nullptr) live->window->Finish(modalResult);
    };
    if (IsGuiThread()) {
        finish();
    } else {
        QueueOnGuiThread(finish);
    }
}

// The custom icon flag wins over MainIcon, even when the custom icon is empty. A null pixmap makes
// the window hide its icon label; kind is set on every path.
QPixmap iconPixmap(const Tvx_CustomTaskDialog& dialog, QString& kind) {
    if (dialog.HasFlag(tfUseHiconMain)) {
        kind = dialog.CustomMainIcon.isNull() ? QStringLiteral("none") : QStringLiteral("custom");
        return dialog.CustomMainIcon.pixmap(kIconSize, kIconSize);
    }
    QStyle::StandardPixmap which;
    switch (dialog.MainIcon) {
        case TTaskDialogIcon::Warning:
            which = QStyle::SP_MessageBoxWarning;
            kind = QStringLiteral("warning");
            break;
        case TTaskDialogIcon::Error:
            which = QStyle::SP_MessageBoxCritical;
            kind = QStringLiteral("error");
            break;
        case TTaskDialogIcon::Information:
            which = QStyle::SP_MessageBoxInformation;
            kind = QStringLiteral("information");
            break;
        case TTaskDialogIcon::Question:
            which = QStyle::SP_MessageBoxQuestion;
            kind = QStringLiteral("question");
            break;
        case TTaskDialogIcon::None:
        // Returns before the style lookup, because which has no value on this path.
        default:
            kind = QStringLiteral("none");
            return {};
    }
    return QApplication::style()->standardIcon(which).pixmap(kIconSize, kIconSize);
}

}  // namespace

QString DisplayText(const QString& text) {
    QString shown = text;
    // CR LF has to go first: replacing lone CRs before it would turn one line end into two.
    // "a\r\nb\rc" becomes "a\nb\nc".
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    shown.replace(QChar(u'\r'), QChar(u'\n'));
    return shown;
}

// --- buttons -------------------------------------------------------------------------

void TTaskDialogButtonItem::Click() const { clickLive(live_, ModalResult); }

// Copies the weak pointer and the result instead of this, so the function does not depend on the
// button's lifetime. A ModalResult changed later does not reach clickers already handed out.
std::function<void()> TTaskDialogButtonItem::Clicker() const {
    return [weak = live_, result = ModalResult] { clickLive(weak, result); };
}

// --- the dialog object ---------------------------------------------------------------

Tvx_CustomTaskDialog::Tvx_CustomTaskDialog() : live_(std::make_shared<detail::TaskDialogLive>()) {}

Tvx_CustomTaskDialog::~Tvx_CustomTaskDialog() {
    // Listeners run in the order they were added, while the members of the dialog still exist.
    for (auto& fn : onDestroyed_) {
        try {
            fn();
        } catch (...) {
            // a listener's failure must not stop the dialog's clean-up
        }
    }
}

void Tvx_CustomTaskDialog::SetText(const QString& text) {
    text_ = text;
    // The text is stored before this call because refreshText() reads it back from the dialog
    // object; without an open window the next Execute() picks it up.
    if (live_->window != nullptr) live_->window->refreshText();
}

void Tvx_CustomTaskDialog::SetFlags(TTaskDialogFlags flags) {
    flags_ = flags;
    if (live_->window != nullptr) live_->window->refreshFlags();
}

void Tvx_CustomTaskDialog::SetProgressRange(int min, int max) {
    progressMin_ = min;
    progressMax_ = max;
    if (live_->window != nullptr) live_->window->refreshProgress();
}

void Tvx_CustomTaskDialog::SetProgressPosition(int position) {
    progressPosition_ = position;
    if (live_->window != nullptr) live_->window->refreshProgress();
}

// The reference stays valid when more buttons follow, since the vector moves only the owning
// pointers. Widgets are made in the window's constructor, so a button added while the dialog is
// open does not appear in that window.
TTaskDialogButtonItem& Tvx_CustomTaskDialog::AddButton(const QString& caption, int modalResult) {
    auto item = std::make_unique<TTaskDialogButtonItem>();
    item->Caption = caption;
    item->ModalResult = modalResult;
    item->live_ = live_;
    buttons_.push_back(std::move(item));
    return *buttons_.back();
}

void Tvx_CustomTaskDialog::AddOnDialogDestroyed(std::function<void()> fn) { onDestroyed_.push_back(std::move(fn)); }

bool Tvx_CustomTaskDialog::IconFromPng(const QImage& png) {
    if (png.isNull()) return false;
    // Sets the flag without a refresh: the icon is read only while a window is being built, so a
    // change during a run shows at the next Execute().
    flags_ |= tfUseHiconMain;
    CustomMainIcon = PngToIcon(png);
    return true;
}

bool Tvx_CustomTaskDialog::IconFromImageList(const TImageList* imageList, int index) {
    if (imageList == nullptr || index < 0 || index >= imageList->Count()) return false;
    flags_ |= tfUseHiconMain;
    CustomMainIcon = PngToIcon(ImageListToPng(imageList, index));
    return true;
}

// Returns false if a run is already in progress, as live_ has room for one window. On true,
// ModalResult() and VerificationChecked() hold the answers of this run.
bool Tvx_CustomTaskDialog::Execute(QWidget* parent) {
    if (!IsGuiThread() || qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) return false;
    if (live_->window != nullptr) return false;  // already running
    TTaskDialogWindow window(*this, parent);
    live_->window = &window;
    // Declared after window and therefore destroyed before it, also when an exception leaves this
    // function. Late clicks and setters then find nullptr instead of a dying window.
    struct Detach {
        detail::TaskDialogLive& live;
        ~Detach() { live.window = nullptr; }
    } detach{*live_};
    // The window is already published, so the callback can use the setters and see their effect in
    // it.
    if (OnDialogConstructed) OnDialogConstructed(*this, window);
    // Started after the callback, so time spent there does not count towards the elapsed time
    // given to OnTimer.
    window.clock_->start();
    window.timer_->start(kTickMs);
    modalResult_ = window.exec();
    window.timer_->stop();
    // Thrown only after the modal loop has ended. In this case modalResult_ is 0 and
    // verificationChecked_ keeps its earlier value.
    if (window.pendingError_) std::rethrow_exception(window.pendingError_);
    verificationChecked_ = window.verification_->isChecked();
    return true;
}

// --- the window ----------------------------------------------------------------------

TTaskDialogWindow::TTaskDialogWindow(Tvx_CustomTaskDialog& owner, QWidget* parent)
    : QDialog(parent), owner_(owner), clock_(std::make_unique<QElapsedTimer>()) {
    setObjectName(QStringLiteral("vx_TaskDialog"));
    setWindowTitle(BoundedShownText(owner.Caption));
    setModal(true);
    setFont(dialogFont(kContentPixels));

    auto* outer = new QVBoxLayout(this);  // Qt parents own the widgets
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    auto* body = new QWidget(this);
    body->setObjectName(QStringLiteral("vx_Body"));
    // A plain child widget does not paint its palette background unless this is switched on.
    body->setAutoFillBackground(true);
    QPalette bodyPalette = body->palette();
    bodyPalette.setColor(QPalette::Window, Qt::white);
    body->setPalette(bodyPalette);
    auto* bodyRow = new QHBoxLayout(body);
    bodyRow->setContentsMargins(12, 12, 12, 12);
    bodyRow->setSpacing(10);

    icon_ = new QLabel(body);
    icon_->setObjectName(QStringLiteral("vx_Icon"));
    icon_->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
    const QPixmap pixmap = iconPixmap(owner, iconKind_);
    icon_->setPixmap(pixmap);
    icon_->setFixedWidth(kIconSize);
    icon_->setVisible(!pixmap.isNull());
    bodyRow->addWidget(icon_, 0, Qt::AlignTop);

    auto* texts = new QVBoxLayout();
    texts->setSpacing(8);
    title_ = new QLabel(body);
    title_->setObjectName(QStringLiteral("vx_Title"));
    // Plain text keeps markup characters in a message from being interpreted as rich text.
    title_->setTextFormat(Qt::PlainText);
    title_->setWordWrap(true);
    title_->setFont(dialogFont(kInstructionPixels));
    QPalette titlePalette = title_->palette();
    titlePalette.setColor(QPalette::WindowText, QColor(0x00, 0x33, 0x99));
    title_->setPalette(titlePalette);
    title_->setText(DisplayText(BoundedShownText(owner.Title)));
    title_->setVisible(!owner.Title.isEmpty());
    texts->addWidget(title_);

    content_ = new QLabel(body);
    content_->setObjectName(QStringLiteral("vx_Content"));
    content_->setTextFormat(Qt::PlainText);
    content_->setWordWrap(true);
    content_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    content_->setFont(dialogFont(kContentPixels));
    contentScroller_ = new TContentScroller(*content_, body);
    texts->addWidget(contentScroller_, 1);

    progress_ = new QProgressBar(body);
    progress_->setObjectName(QStringLiteral("vx_Progress"));
    progress_->setTextVisible(false);
    progress_->setFixedHeight(14);
    texts->addWidget(progress_);
    texts->addStretch(1);
    bodyRow->addLayout(texts, 1);
    outer->addWidget(body, 1);

    auto* footer = new QWidget(this);
    footer->setObjectName(QStringLiteral("vx_Footer"));
    auto* footerRow = new QHBoxLayout(footer);
    footerRow->setContentsMargins(12, 8, 12, 8);
    verification_ = new QCheckBox(footer);
    verification_->setObjectName(QStringLiteral("vx_Verification"));
    verification_->setText(owner.VerificationText);
    verification_->setVisible(!owner.VerificationText.isEmpty());
    footerRow->addWidget(verification_);
    footerRow->addStretch(1);

    // A dialog without buttons still needs a way out: the platform shows OK then.
    if (owner.buttons_.empty()) owner.AddButton(QStringLiteral("OK"), 1);
    // Runs after the fallback above, so there is at least one button. That OK button is added to
    // the dialog object itself and is still there at a second Execute().
    for (const auto& item : owner.buttons_) {
        auto* button = new QPushButton(item->Caption, footer);
        button->setObjectName(QStringLiteral("vx_Button"));
        button->setProperty("vx_modalResult", item->ModalResult);
        button->setEnabled(item->Enabled);
        // Buttons in a QDialog are auto-default otherwise, and Enter would press whichever one has
        // the focus instead of the Default item.
        button->setAutoDefault(false);
        button->setDefault(item->Default);
        // Copied, so the widget keeps the result it was built with even if the item changes later.
        const int result = item->ModalResult;
        connect(button, &QPushButton::clicked, this, [this, result] { Finish(result); });
        footerRow->addWidget(button);
        buttonWidgets_.push_back(button);
        if (item->Default && item->Enabled) button->setFocus();
    }
    outer->addWidget(footer);

    timer_ = new QTimer(this);
    connect(timer_, &QTimer::timeout, this, [this] { tick(); });

    // Read only here: switching tfRtlLayout while the dialog is open does not turn the layout
    // round.
    if (owner.HasFlag(tfRtlLayout)) setLayoutDirection(Qt::RightToLeft);
    // The first fill uses the same methods as later changes. They touch the labels, the scroller
    // and the bar, so they must come after those are created.
    refreshText();
    refreshFlags();
    refreshProgress();
    setMinimumWidth(360);
    setMaximumWidth(720);
}

TTaskDialogWindow::~TTaskDialogWindow() = default;

void TTaskDialogWindow::Finish(int modalResult) { done(modalResult); }

// QDialog's own reject() would answer 0, the result tick() uses for a failed handler; 2 keeps the
// two cases apart.
void TTaskDialogWindow::reject() { done(2); }

// isVisibleTo(this) asks whether the label would show with the window, so the answer is also right
// before the window itself is visible.
QString TTaskDialogWindow::ShownTitle() const { return title_->isVisibleTo(this) ? title_->text() : QString(); }
QString TTaskDialogWindow::ShownContent() const { return content_->text(); }
bool TTaskDialogWindow::VerificationVisible() const { return verification_->isVisibleTo(this); }
QString TTaskDialogWindow::ShownVerificationText() const { return verification_->text(); }
void TTaskDialogWindow::SetVerificationChecked(bool checked) { verification_->setChecked(checked); }
bool TTaskDialogWindow::ProgressVisible() const { return progress_->isVisibleTo(this); }
int TTaskDialogWindow::ProgressValue() const { return progress_->value(); }

void TTaskDialogWindow::refreshText() {
    // The dialog object keeps the whole text; the label lays out a bounded part.
    content_->setText(DisplayText(BoundedShownText(owner_.text_)));
    contentScroller_->setVisible(!owner_.text_.isEmpty());
}

void TTaskDialogWindow::refreshFlags() { progress_->setVisible(owner_.HasFlag(tfShowProgressBar)); }

void TTaskDialogWindow::refreshProgress() {
    // The range goes first because QProgressBar ignores a value outside its current range. Moving
    // from 0..100 to 0..500 with position 300 would otherwise leave the bar where it was.
    progress_->setRange(owner_.progressMin_, owner_.progressMax_);
    progress_->setValue(owner_.progressPosition_);
}

void TTaskDialogWindow::tick() {
    // The timer itself runs for the whole dialog, so setting or clearing the flag during a run
    // takes effect at the next tick.
    if (!owner_.HasFlag(tfCallbackTimer)) return;
    // A copy: the handler may detach itself while it runs.
    auto handler = owner_.OnTimer;
    if (!handler) return;
    try {
        handler(owner_, clock_->elapsed());
    } catch (...) {
        // Carried out of the modal loop to the caller of Execute, never into Qt's loop.
        pendingError_ = std::current_exception();
        // Stopped before closing, so that no further tick calls the failed handler.
        timer_->stop();
        done(0);
    }
}

}  // namespace vexa::ui
