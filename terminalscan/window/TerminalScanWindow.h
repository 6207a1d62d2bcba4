#pragma once
#include <QDialog>
#include <cstdint>
#include <functional>
#include <string>

#include "terminalscan/TerminalClient.h"

class QLabel;
class QListWidget;
class QPushButton;

namespace vexa::ui {
class Tvx_ProgressChart;
}

namespace vexa {

using ui::Tvx_ProgressChart;

// The window that shows the terminal client's transfers: a caption, the progress chart
// and a cancel button. It starts hidden and shows itself only for transfers above
// 10000 bytes, so that small replies never flash it.
class TTerminalServer_Extention : public QDialog, public ITerminalProgress {
    Q_OBJECT
public:
    explicit TTerminalServer_Extention(QWidget* parent = nullptr);
    ~TTerminalServer_Extention() override;

    void SetProgressInfo(bool AVisible, const std::string& ACaption, const std::string& AFormat) override;
    void DoProgress(std::int64_t Position, std::int64_t Maximal) override;
    void AddLogLine(const std::string& text);
    void CancelBtnClick();

    QString Action() const;
    QStringList LogLines() const;
    Tvx_ProgressChart& Chart() { return *chart_; }
    QPushButton& CancelBtn() { return *cancel_; }

    std::function<void(std::int64_t, std::int64_t)> TerminalServer_Progress;
    std::function<void(TTerminalServer_Extention*)> OnAbortEvent;

private:
    QLabel* action_ = nullptr;
    Tvx_ProgressChart* chart_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QListWidget* log_ = nullptr;
    std::string progressCaption_, progressFMT_;
};

}  // namespace vexa
