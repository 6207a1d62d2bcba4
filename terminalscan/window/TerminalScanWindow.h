#pragma once
#include <QDialog>
#include <QPointer>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/streams/Stream.h"
#include "terminalscan/RemoteScan.h"
#include "terminalscan/TerminalClient.h"

class QLabel;
class QListWidget;
class QPushButton;

namespace vexa::ui {
class Tvx_ProgressChart;
}

namespace vexa {

using ui::Tvx_ProgressChart;

// The window that shows the terminal client's transfers and scans: a caption, the
// progress chart and a cancel button. It starts hidden and shows itself only for
// transfers above 10000 bytes, so that small replies never flash it. A threaded scan
// waits in a thread of its own; cancelling or closing the window stops that wait and
// joins the thread before the window goes on.
class TTerminalServer_Extention : public QDialog, public ITerminalScanSink {
    Q_OBJECT
public:
    explicit TTerminalServer_Extention(QWidget* parent = nullptr);
    // A scan still waiting is cancelled and its thread joined first; the other windows
    // of the program, disabled since construction, are enabled again.
    ~TTerminalServer_Extention() override;

    // ---- scanning on the client (the protocol is TRemoteScan's)
    // The threaded scan: returns at once; OnTwainFetched per document, then
    // OnScanCloseEvent. AThreaded is not used.
    void TwainAcquireObsolet(bool AThreaded = true);
    std::unique_ptr<TStream> TwainAcquireNew();
    std::unique_ptr<TStream> StreamFromRequest(const std::string& ARequest);
    bool TwainSelectSource(bool AThreaded = true);
    TRemoteScan& Scan() { return *scan_; }

    // ---- ITerminalScanSink
    void SetProgressInfo(bool AVisible, const std::string& ACaption, const std::string& AFormat) override;
    void DoProgress(std::int64_t Position, std::int64_t Maximal) override;
    void SetAction(const std::string& text) override;
    void AddLogLine(const std::string& text) override;
    void SetChannelHandle(const TChannelHandle& h) override;
    void TwainFetched(TMemoryStream& M, const std::string& DocumentName) override;
    void ScanClosed() override;
    void ScanThreadEnded() override;
    void Synchronize(const std::function<void()>& fn) override;

    // "Abbrechen" (also Escape and closing the window): stops a waiting scan, logs
    // "A B B R U C H !", tells OnAbortEvent and hides the window.
    void CancelBtnClick();
    void reject() override;

    QString Action() const;
    QStringList LogLines() const;
    Tvx_ProgressChart& Chart() { return *chart_; }
    QPushButton& CancelBtn() { return *cancel_; }

    std::function<void(std::int64_t, std::int64_t)> TerminalServer_Progress;
    std::function<void(TTerminalServer_Extention*)> OnAbortEvent;
    std::function<void(TMemoryStream& M, const std::string& DocumentName)> OnTwainFetched;
    std::function<void(TTerminalServer_Extention*)> OnScanCloseEvent;
    // The cancel button stays enabled without a channel to cancel.
    bool UserCanClose = true;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    // Waits for the scan thread while the window's events (and the thread's hand-overs)
    // go on.
    void joinScan();
    bool channelSet_ = false;
    bool joining_ = false;
    // The other windows of the program, disabled for this window's whole life (also
    // while it is hidden) and enabled again when it goes.
    void DisableTaskWindows();
    void EnableTaskWindows();
    std::vector<QPointer<QWidget>> fWindowList;
    std::unique_ptr<TRemoteScan> scan_;
    QLabel* action_ = nullptr;
    Tvx_ProgressChart* chart_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QListWidget* log_ = nullptr;
    std::string progressCaption_, progressFMT_;
};

}  // namespace vexa
