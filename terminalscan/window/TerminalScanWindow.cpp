#include "terminalscan/window/TerminalScanWindow.h"

#include <QApplication>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "framework/streams/Stream.h"
#include "ui/core/GuiThread.h"
#include "ui/progress/ProgressChart.h"

namespace vexa {

TTerminalServer_Extention::TTerminalServer_Extention(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("QJK - Vexa Terminal Server Extension"));
    setWindowFlags(Qt::Dialog | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setAutoFillBackground(true);
    QPalette white = palette();
    white.setColor(QPalette::Window, Qt::white);
    setPalette(white);
    resize(526, 498);
    move(10, 10);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 0);
    action_ = new QLabel(QStringLiteral("-"), this);
    layout->addWidget(action_);
    chart_ = new Tvx_ProgressChart(this);
    chart_->setFixedHeight(276);
    chart_->SetMin(1);
    chart_->SetSmoothingLevel(3);
    chart_->UnitScales().ViewSpeedCurrent().SetUnitPeriod(ui::TUnitPeriod::upSecond);
    chart_->UnitScales().ViewSpeedOverall().SetRoundArity(4);
    chart_->UnitScales().SetViewUnit("KiB");
    chart_->UnitScales().SetViewUnitSingular("KiB");
    // This chart's end is no event of the program's own: the ready handlers stay silent.
    chart_->ReadyNotification = false;
    chart_->SetDivisor(1024);  // positions come in bytes, the chart counts KiB
    layout->addWidget(chart_);
    auto* band = new QHBoxLayout;
    band->addStretch();
    cancel_ = new QPushButton(QStringLiteral("Abbrechen"), this);
    cancel_->setFixedWidth(113);
    band->addWidget(cancel_);
    band->setContentsMargins(0, 0, 9, 0);
    layout->addLayout(band);
    log_ = new QListWidget(this);
    log_->setFixedHeight(129);
    log_->hide();  // the log is kept, not shown
    layout->addWidget(log_);
    layout->addStretch(1);  // the caption stays on top while the chart is hidden
    connect(cancel_, &QPushButton::clicked, this, [this] { CancelBtnClick(); });
    SetProgressInfo(false, "", "gelesen");
    scan_ = std::make_unique<TRemoteScan>(*this);
    DisableTaskWindows();
}

TTerminalServer_Extention::~TTerminalServer_Extention() {
    if (scan_->Scanning()) {
        scan_->CancelScan();
        joinScan();
    }
    EnableTaskWindows();
}

void TTerminalServer_Extention::DisableTaskWindows() {
    // As a modal window would, but for the window's whole life: the program's visible,
    // enabled windows take no input while a transfer or scan may run.
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window == this || !window->isWindow() || !window->isVisible() || !window->isEnabled()) continue;
        window->setEnabled(false);
        fWindowList.emplace_back(window);
    }
    // Disabling an owner disables the windows it owns: this one stays usable.
    setEnabled(true);
}

void TTerminalServer_Extention::EnableTaskWindows() {
    for (const QPointer<QWidget>& window : fWindowList)
        if (window) window->setEnabled(true);
    fWindowList.clear();
}

void TTerminalServer_Extention::TwainAcquireObsolet(bool) { scan_->TwainAcquireObsolet(); }

std::unique_ptr<TStream> TTerminalServer_Extention::TwainAcquireNew() { return scan_->TwainAcquireNew(); }

std::unique_ptr<TStream> TTerminalServer_Extention::StreamFromRequest(const std::string& ARequest) {
    return scan_->StreamFromRequest(ARequest);
}

bool TTerminalServer_Extention::TwainSelectSource(bool) { return scan_->TwainSelectSource(); }

void TTerminalServer_Extention::SetProgressInfo(bool AVisible, const std::string& ACaption, const std::string& AFormat) {
    progressCaption_ = ACaption;
    progressFMT_ = AFormat;
    action_->setText(QString::fromStdString(ACaption));
    if (!AVisible) chart_->Reset(true, 0, 100);
    chart_->setVisible(AVisible);
    log_->setEnabled(!AVisible);
}

void TTerminalServer_Extention::DoProgress(std::int64_t Position, std::int64_t Maximal) {
    try {
        if (Position < Maximal && Maximal > 10000) show();
        if (chart_->Max() == Maximal) {
            chart_->SetPosition(Position);
        } else {
            chart_->Reset(true, Position, Maximal);
            update();
        }
        QApplication::processEvents();  // the window stays alive while the transfer blocks
    } catch (...) {
        // the display never breaks a transfer
    }
    if (TerminalServer_Progress) {
        try {
            TerminalServer_Progress(Position, Maximal);
        } catch (...) {
        }
    }
}

void TTerminalServer_Extention::AddLogLine(const std::string& text) {
    log_->addItem(QString::fromStdString(text));
    log_->setCurrentRow(log_->count() - 1);
}

void TTerminalServer_Extention::SetAction(const std::string& text) { action_->setText(QString::fromStdString(text)); }

void TTerminalServer_Extention::SetChannelHandle(const TChannelHandle& h) {
    // Only whether there is one: the channel belongs to the scan thread, and a reference
    // kept here would hold it open after the thread closed it.
    channelSet_ = h != nullptr;
    cancel_->setEnabled(UserCanClose || channelSet_);
}

void TTerminalServer_Extention::TwainFetched(TMemoryStream& M, const std::string& DocumentName) {
    if (OnTwainFetched) OnTwainFetched(M, DocumentName);
}

void TTerminalServer_Extention::ScanClosed() {
    if (OnScanCloseEvent) OnScanCloseEvent(this);
}

void TTerminalServer_Extention::ScanThreadEnded() { hide(); }

void TTerminalServer_Extention::Synchronize(const std::function<void()>& fn) { ui::RunOnGuiThread(fn); }

void TTerminalServer_Extention::CancelBtnClick() {
    cancel_->setEnabled(UserCanClose);
    const bool waiting = scan_->Scanning();
    if (waiting) scan_->CancelScan();  // the scan thread closes its channel
    SetChannelHandle(nullptr);
    AddLogLine("A B B R U C H !");
    if (OnAbortEvent) {
        try {
            OnAbortEvent(this);
        } catch (...) {
        }
    }
    hide();
    // The thread is gone before the cancel returns, so the next exchange starts afresh.
    if (waiting) joinScan();
}

void TTerminalServer_Extention::reject() { CancelBtnClick(); }

void TTerminalServer_Extention::closeEvent(QCloseEvent* event) {
    // Closing only hides the window; its owner destroys it. A waiting scan is cancelled.
    event->ignore();
    if (scan_->Scanning())
        CancelBtnClick();
    else
        hide();
}

void TTerminalServer_Extention::joinScan() {
    if (joining_) return;  // a cancel clicked while the window already waits
    joining_ = true;
    scan_->WaitForScan([] { QCoreApplication::processEvents(QEventLoop::AllEvents, 10); });
    joining_ = false;
}

QString TTerminalServer_Extention::Action() const { return action_->text(); }

QStringList TTerminalServer_Extention::LogLines() const {
    QStringList lines;
    for (int i = 0; i < log_->count(); ++i) lines << log_->item(i)->text();
    return lines;
}

}  // namespace vexa
