#pragma once
#include <QPointer>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/core/Format.h"
#include "ui/graphics/Color.h"
#include "ui/progress/FloatAvg.h"
#include "ui/progress/ProgressChartPainter.h"
#include "ui/progress/ProgressClock.h"
#include "ui/progress/ProgressHistory.h"
#include "ui/progress/ProgressTypes.h"
#include "ui/progress/UnitScales.h"
#include "ui/progress/UserDefined.h"

namespace vexa::ui {

// The chart's painters in calling order (not owned: painters enter and leave themselves).
class Tvx_ProgressChartPainters {
public:
    void Add(Ivx_ProgressChartPainter* painter);
    void Remove(Ivx_ProgressChartPainter* painter);
    bool Contains(Ivx_ProgressChartPainter* painter) const;
    const std::vector<Ivx_ProgressChartPainter*>& Items() const { return fItems; }

private:
    std::vector<Ivx_ProgressChartPainter*> fItems;
};

// Called when a chart's position lands on its maximum; ADuration is the run's duration
// (days).
using Tvx_ProgressChartReadyEvent = std::function<void(class Tvx_ProgressChart* Sender, double ADuration)>;

// Shows the progress of a long job. It keeps the state and the statistics and leaves
// all drawing to its painters. Reset, Step and SetPosition may be called from any
// thread: from a worker they block until the GUI thread has run them and carry an
// exception back. Everything else belongs to the GUI thread.
class Tvx_ProgressChart : public QWidget, public IProgressChartHost {
public:
    explicit Tvx_ProgressChart(QWidget* parent = nullptr, const IProgressClock& clock = SystemProgressClock());
    ~Tvx_ProgressChart() override;

    // ---- run
    void Reset(bool ARepaint, std::int64_t AMin = -1, std::int64_t AMax = -1);
    void Step(std::int64_t AStep = 1);
    void SetPosition(std::int64_t AValue);

    // ---- properties
    QString Caption() const { return fCaption; }
    void SetCaption(const QString& value);
    const std::string& Description() const { return fDescription; }
    void SetDescription(const std::string& value);
    std::int64_t Min() const override { return fMin; }
    std::int64_t Max() const override { return fMax; }
    void SetMin(std::int64_t value);
    void SetMax(std::int64_t value);
    std::int64_t Position() const { return fPosition; }
    std::int64_t Divisor() const override { return fDivisor <= 0 ? 1 : fDivisor; }
    void SetDivisor(std::int64_t value);
    TModes Mode() const override { return fMode; }
    void SetMode(TModes value);
    TDrawMode DrawMode() const { return fDrawMode; }
    void SetDrawMode(TDrawMode value);
    double LineHeightPercent() const { return fLineHeightPercent; }
    void SetLineHeightPercent(double value);
    int ProgressionsFaktor() const { return fProgressionsFaktor; }
    void SetProgressionsFaktor(int value);
    int SmoothingLevel() const { return fSmoothingLevel; }
    void SetSmoothingLevel(int value);
    TColor ChartColor() const { return fChartColor; }
    void SetChartColor(TColor value);
    TColor ChartBackgroundColor() const { return fChartBackgroundColor; }
    void SetChartBackgroundColor(TColor value);
    Tvx_ProgressChartViewOptions ViewOptions() const override { return fViewOptions; }
    void SetViewOptions(Tvx_ProgressChartViewOptions value) override;
    bool AutoHeight() const { return fAutoHeight; }
    void SetAutoHeight(bool value);
    int BorderWidth() const { return fBorderWidth; }
    void SetBorderWidth(int value);
    bool ShowInTaskBar() const { return fTaskBarPainter != nullptr; }
    void SetShowInTaskBar(bool value);
    bool ForcedUpdate = true;
    QString PainterClass() const { return fPainterClass; }
    void SetPainterClass(const QString& value);
    TUnitScales& UnitScales() { return *fUnitScales; }
    TUserDefined& UserDefined();
    double PercentReal() const { return fPercentReal; }
    double PercentTime() const { return fPercentTime; }
    static const char* InfoIntern() { return "ENABLE_HOOKS;RTTI_ENABLE"; }

    // ---- state the painters read
    double StartTime() const { return fStartTime; }
    double EstimatedDuration() const { return fEstimatedDuration; }
    bool PositionSet() const { return fPositionSet; }
    int LineWidth() const { return fLineWidth; }
    bool ReadyNotification = true;
    const vexa::FormatSettings& ChartFormatSettings() const { return fFormatSettings; }
    const Tvx_ProgressChartArray& History() const { return *fHistory; }
    const TFloatAVG& MovingAverage() const { return *fAvg; }
    Ivx_ProgressChartPainter* MainPainter() const { return fMainPainterControl ? fMainPainter : nullptr; }
    QWidget* MainPainterControl() const { return fMainPainterControl; }
    Tvx_ProgressChartPainters& Painters();
    std::uint64_t ElapsedMs() const override;
    const IProgressClock& Clock() const override { return fClock; }
    void InvalidateChart() override { update(); }
    bool Destroying() const { return fDestroying; }

    // ---- operations
    void CreatePainter(PainterClassRef APainterClass);
    TColor ResolveChartColor(TColor AColor) const;
    double EstimatedEnd() const { return fStartTime + fEstimatedDuration; }
    double EstimatedLeftTime() const;
    std::string EstimatedLeftTimeText() const;
    static std::string DurationToText(double ADuration);
    std::uint8_t PercentDecimals(std::uint8_t AMaxDecimals) const;
    // Download progress (the URL download callback's OnProgress).
    void OnProgress(std::uint64_t AProgress, std::uint64_t AProgressMax, unsigned AStatusCode,
                    const std::string& AStatusText);

    // ---- process-wide painter registry and ready handlers (GUI thread)
    static void RegisterPainter(const std::string& AName, PainterClassRef APainterClass, bool AAsDefault);
    static PainterClassRef DefaultPainterClass();
    static void SetDefaultPainterClass(PainterClassRef APainterClass);
    static void CycleDefaultPainter();
    static std::vector<std::pair<std::string, PainterClassRef>> RegisteredPainters();
    static int AddReadyHandler(Tvx_ProgressChartReadyEvent handler);
    static void RemoveReadyHandler(int id);
    static constexpr TColor DefaultChartColor = 0xC0DCC0;
    // Makes the default painter's progress bar (nothing sets it in this system).
    static std::function<std::shared_ptr<Ivx_ProgressChartStyleProcessBar>(QWidget*)>& StyleProcessBarFactory();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    // Runs fn on the GUI thread and waits for it; exceptions come back to the caller.
    void OnGuiThread(const std::function<void(Tvx_ProgressChart&)>& fn);
    void DoReset(bool ARepaint, std::int64_t AMin, std::int64_t AMax);
    void DoSetPosition(std::int64_t AValue);
    void InternalSetPosition(std::int64_t AValue, bool AForce);
    // Calls op on every listed painter in list order; a painter that left the list on
    // the way is skipped.
    void ForEachPainter(const std::function<void(Ivx_ProgressChartPainter&)>& op);
    void DropMainPainter();

    const IProgressClock& fClock;
    QString fCaption = "Fortschritt";
    std::string fDescription;
    std::int64_t fMin = 1, fMax = 100, fPosition = 0, fDivisor = 1;
    TModes fMode = TModes::cmCurrent;
    TDrawMode fDrawMode = TDrawMode::cdmGDIPlus;
    double fLineHeightPercent = 1.1;
    int fProgressionsFaktor = 10;
    int fSmoothingLevel = 1;
    TColor fChartColor = clDefault, fChartBackgroundColor = clDefault;
    Tvx_ProgressChartViewOptions fViewOptions = kDefaultViewOptions;
    bool fAutoHeight = false;
    int fBorderWidth = 0;
    QString fPainterClass = "(Default)";
    double fPercentReal = 0, fPercentTime = 0;
    double fStartTime = 0, fEstimatedDuration = 0;
    bool fPositionSet = false;
    int fLineWidth = 1;
    bool fDestroying = false;
    vexa::FormatSettings fFormatSettings;
    std::uint64_t fResetTick = 0;
    std::unique_ptr<TUnitScales> fUnitScales;
    std::unique_ptr<TUserDefined> fUserDefined;
    std::unique_ptr<Tvx_ProgressChartArray> fHistory;
    std::unique_ptr<TFloatAVG> fAvg;
    std::unique_ptr<Tvx_ProgressChartPainters> fPainters;
    Ivx_ProgressChartPainter* fMainPainter = nullptr;
    QPointer<QWidget> fMainPainterControl;
    std::shared_ptr<Ivx_ProgressChartPainter> fTaskBarPainter;
};

}  // namespace vexa::ui
