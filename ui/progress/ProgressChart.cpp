/*
 * Keeps the position, range and time statistics of a running job in a widget and hands the drawing
 * to painters held in a list. A new position goes through Reset, Step or SetPosition onto the GUI
 * thread and into InternalSetPosition, which updates percentages, estimate, moving average and
 * history before it notifies painters and ready handlers. Painter classes, ready handlers and
 * living charts sit in one process-wide module without a lock, so the static functions belong on
 * the GUI thread. The painter control is made at the first paint unless one was chosen sooner.
 */
#include "ui/progress/ProgressChart.h"

#include <QApplication>
#include <QEvent>
#include <QMouseEvent>
#include <QResizeEvent>
#include <algorithm>
#include <stdexcept>

#include "framework/core/Exception.h"
#include "ui/core/GuiThread.h"
#include "ui/progress/ProgressPainterDefault.h"
#include "ui/progress/ProgressTaskBar.h"
#include "ui/progress/ProgressTimeText.h"

namespace vexa::ui {

namespace {

// The process-wide lists of the chart module, made on first use (GUI thread only).
struct ChartModule {
    // Order matters: the front entry is the default painter, and cycling rotates the list.
    std::vector<std::pair<std::string, PainterClassRef>> registry;
    std::vector<std::pair<int, Tvx_ProgressChartReadyEvent>> readyHandlers;
    int nextHandlerId = 1;
    std::vector<Tvx_ProgressChart*> instances;
    std::function<std::shared_ptr<Ivx_ProgressChartStyleProcessBar>(QWidget*)> styleFactory;

    // Registering one painter here keeps the registry from being empty, since entries are added
    // and reordered but not removed; DefaultPainterClass therefore has something to return.
    ChartModule() { registry.emplace_back("Default", &Tvx_ProgressPainterDefault::Class()); }
};

ChartModule& Module() {
    static ChartModule module;
    return module;
}

bool SameText(const std::string& a, const std::string& b) {
    return QString::fromStdString(a).compare(QString::fromStdString(b), Qt::CaseInsensitive) == 0;
}

}  // namespace

// ---- painter list

void Tvx_ProgressChartPainters::Add(Ivx_ProgressChartPainter* painter) {
    if (painter && !Contains(painter)) fItems.push_back(painter);
}

void Tvx_ProgressChartPainters::Remove(Ivx_ProgressChartPainter* painter) {
    fItems.erase(std::remove(fItems.begin(), fItems.end(), painter), fItems.end());
}

bool Tvx_ProgressChartPainters::Contains(Ivx_ProgressChartPainter* painter) const {
    return std::find(fItems.begin(), fItems.end(), painter) != fItems.end();
}

// ---- life cycle

Tvx_ProgressChart::Tvx_ProgressChart(QWidget* parent, const IProgressClock& clock)
    : QWidget(parent), fClock(clock), fFormatSettings(vexa::germanFormatSettings()) {
    fUnitScales = std::make_unique<TUnitScales>(*this);
    fHistory = std::make_unique<Tvx_ProgressChartArray>(*this);
    fAvg = std::make_unique<TFloatAVG>(fClock);
    setAttribute(Qt::WA_OpaquePaintEvent);  // the background is never erased
    resize(500, 300);
    DoReset(false, 1, 100);
    Module().instances.push_back(this);
}

// Leaves the instance list, cuts the painters loose, deletes the control and then drops the
// task-bar painter. The statistics outlive these steps, because members are destroyed after the
// body ends.
Tvx_ProgressChart::~Tvx_ProgressChart() {
    fDestroying = true;
    auto& inst = Module().instances;
    inst.erase(std::remove(inst.begin(), inst.end(), this), inst.end());
    if (fPainters) {
        // Painters forget the chart before the list goes, so none reaches back later.
        const auto items = fPainters->Items();
        // A released Tvx_ProgressCustomPainter holds no chart, so its destructor skips Painters(),
        // which would otherwise create the list anew.
        for (Ivx_ProgressChartPainter* p : items) p->ReleaseProgressChart();
        fPainters.reset();
    }
    // The child painter control goes before the statistics it reads.
    delete fMainPainterControl.data();
    fTaskBarPainter.reset();
}

Tvx_ProgressChartPainters& Tvx_ProgressChart::Painters() {
    if (!fPainters) fPainters = std::make_unique<Tvx_ProgressChartPainters>();
    return *fPainters;
}

TUserDefined& Tvx_ProgressChart::UserDefined() {
    if (!fUserDefined) fUserDefined = std::make_unique<TUserDefined>(*this);
    return *fUserDefined;
}

std::uint64_t Tvx_ProgressChart::ElapsedMs() const {
    const std::uint64_t now = fClock.TickMs();
    // Unsigned subtraction would wrap to a huge value if the tick were behind the reset, so that
    // case counts as 0.
    return now > fResetTick ? now - fResetTick : 0;
}

void Tvx_ProgressChart::ForEachPainter(const std::function<void(Ivx_ProgressChartPainter&)>& op) {
    if (!fPainters) return;
    // A painter may leave (or another enter) the list while it is being called: walk a
    // copy and skip those that are gone.
    const auto snapshot = fPainters->Items();
    for (Ivx_ProgressChartPainter* p : snapshot)
        if (fPainters && fPainters->Contains(p)) op(*p);
}

// ---- run

void Tvx_ProgressChart::OnGuiThread(const std::function<void(Tvx_ProgressChart&)>& fn) {
    // A chart deleted while the call waited in the GUI thread's queue is not touched.
    QPointer<Tvx_ProgressChart> self(this);
    // fn is captured by reference, which holds only because RunOnGuiThread waits until it has run;
    // the QPointer is captured by value.
    RunOnGuiThread([self, &fn] {
        if (self) fn(*self);
    });
}

void Tvx_ProgressChart::Reset(bool ARepaint, std::int64_t AMin, std::int64_t AMax) {
    OnGuiThread([&](Tvx_ProgressChart& c) { c.DoReset(ARepaint, AMin, AMax); });
}

void Tvx_ProgressChart::Step(std::int64_t AStep) {
    // Position is read on the GUI thread, so concurrent steps from several workers add up.
    OnGuiThread([&](Tvx_ProgressChart& c) { c.DoSetPosition(c.fPosition + AStep); });
}

void Tvx_ProgressChart::SetPosition(std::int64_t AValue) {
    OnGuiThread([&](Tvx_ProgressChart& c) { c.DoSetPosition(AValue); });
}

// Starts a new run. A bound of -1 keeps the present one, so Reset(true) after a 0..500 run starts
// again with 0..500. Wall time goes into fStartTime for the estimate, ticks go into fResetTick for
// ElapsedMs.
void Tvx_ProgressChart::DoReset(bool ARepaint, std::int64_t AMin, std::int64_t AMax) {
    ForEachPainter([](Ivx_ProgressChartPainter& p) { p.LayoutChanged(); });
    ForEachPainter([](Ivx_ProgressChartPainter& p) { p.Invalidate(); });
    fAvg->Clear();
    fStartTime = fClock.Now();
    fEstimatedDuration = 0;
    if (AMax != -1) fMax = AMax;
    if (AMin != -1) fMin = AMin;
    // Zero may lie below fMin; InternalSetPosition clamps it when the next value arrives. With
    // 1..100 the first Step gives 1, a change of 0 from the clamped start.
    fPosition = 0;
    fPercentTime = 0;
    fPercentReal = 0;
    fResetTick = fClock.TickMs();
    fHistory->Clear();
    fPositionSet = false;
    ForEachPainter([](Ivx_ProgressChartPainter& p) { p.ChartReset(); });
    if (ARepaint && !fDestroying) {
        update();
        ForEachPainter([](Ivx_ProgressChartPainter& p) { p.Paint(); });
    }
}

void Tvx_ProgressChart::DoSetPosition(std::int64_t AValue) {
    fPositionSet = true;
    InternalSetPosition(AValue, true);
}

// Clamps the value, derives both percentages and the estimate, feeds the statistics, then tells
// painters and handlers. Without AForce an unchanged position ends early; DoSetPosition forces it
// to record repeated values, SetProgressionsFaktor to recompute.
void Tvx_ProgressChart::InternalSetPosition(std::int64_t AValue, bool AForce) {
    const auto limit = [this](std::int64_t v) { return std::max(fMin, std::min(fMax, v)); };
    const std::int64_t newPos = limit(AValue);
    const std::int64_t oldPos = limit(fPosition);
    fPosition = oldPos;
    if (!AForce && oldPos == newPos) return;
    if (fMax == fMin) {
        fPercentTime = fPercentReal = fEstimatedDuration = 0;
    } else {
        fPercentReal = static_cast<double>(newPos - fMin) / static_cast<double>(fMax - fMin);
        const double p = fPercentReal;
        if (fProgressionsFaktor == 0) {
            fPercentTime = p;
        } else {
            // Bends the share for jobs that do not run evenly while leaving 0 and 1 in place. At p
            // = 0.5 a factor of 10 gives 0.5 - 0.025 = 0.475, hence a longer estimate; -100 gives
            // 0.75, hence a shorter one.
            const double t = p + p * (1 - p) * (-fProgressionsFaktor / 100.0);
            fPercentTime = t > 1 ? 1 : t;
        }
        // Elapsed days divided by the share done: 0.01 days at a share of 0.25 estimate 0.04 days
        // in total. A share of 0 leaves the estimate at 0.
        fEstimatedDuration = fPercentTime > 0 ? (fClock.Now() - fStartTime) / fPercentTime : 0;
    }
    // The step goes in before the average is read, so the history stores a speed that includes it.
    fAvg->Add(static_cast<double>(newPos - oldPos));
    const double speedCurrent = fAvg->Average();
    fHistory->AddValue(fPercentReal, newPos - oldPos, speedCurrent);
    fPosition = newPos;
    Painters();
    ForEachPainter([](Ivx_ProgressChartPainter& p) { p.PositionChanged(); });
    // The position must be above 0, so a range ending at 0 reports nothing. A forced update that
    // lands on the maximum again notifies again.
    if (ReadyNotification && fPosition > 0 && fPosition == fMax) {
        const auto handlers = Module().readyHandlers;  // a handler may remove itself
        for (const auto& h : handlers) h.second(this, fEstimatedDuration);
    }
    ForEachPainter([this](Ivx_ProgressChartPainter& p) {
        p.Invalidate();
        if (ForcedUpdate) p.Update();
    });
}

// ---- properties

void Tvx_ProgressChart::SetCaption(const QString& value) {
    if (value == fCaption) return;
    fCaption = value;
    setWindowTitle(value);
    ForEachPainter([](Ivx_ProgressChartPainter& p) { p.LayoutChanged(); });
}

void Tvx_ProgressChart::SetDescription(const std::string& value) {
    if (value == fDescription) return;
    fDescription = value;
    ForEachPainter([](Ivx_ProgressChartPainter& p) { p.LayoutChanged(); });
    ForEachPainter([](Ivx_ProgressChartPainter& p) { p.Invalidate(); });
}

void Tvx_ProgressChart::SetMin(std::int64_t value) {
    if (value == fMin) return;
    fMin = value;
    ForEachPainter([](Ivx_ProgressChartPainter& p) { p.Invalidate(); });
}

void Tvx_ProgressChart::SetMax(std::int64_t value) {
    if (value == fMax) return;
    fMax = value;
    ForEachPainter([](Ivx_ProgressChartPainter& p) { p.Invalidate(); });
}

void Tvx_ProgressChart::SetDivisor(std::int64_t value) {
    if (value <= 0) value = 1;
    if (value == fDivisor) return;
    fDivisor = value;
    update();
}

void Tvx_ProgressChart::SetMode(TModes value) {
    if (value == fMode) return;
    fMode = value;
    ForEachPainter([](Ivx_ProgressChartPainter& p) { p.Invalidate(); });
}

void Tvx_ProgressChart::SetDrawMode(TDrawMode value) {
    if (value == fDrawMode) return;
    fDrawMode = value;
    ForEachPainter([](Ivx_ProgressChartPainter& p) { p.Invalidate(); });
}

void Tvx_ProgressChart::SetLineHeightPercent(double value) {
    value = std::clamp(value, 1.0, 3.0);
    if (value == fLineHeightPercent) return;
    fLineHeightPercent = value;
    ForEachPainter([](Ivx_ProgressChartPainter& p) { p.LayoutChanged(); });
}

void Tvx_ProgressChart::SetProgressionsFaktor(int value) {
    // Within these limits the curve in InternalSetPosition stays between 0 and 1: at 100 it is p
    // squared, at -100 it is 2p minus p squared.
    value = std::clamp(value, -100, 100);
    if (value == fProgressionsFaktor) return;
    fProgressionsFaktor = value;
    // The position is unchanged, so only a forced call recomputes the time share and the estimate.
    // It also adds a step of 0 to the average and the history.
    InternalSetPosition(fPosition, true);
    ForEachPainter([](Ivx_ProgressChartPainter& p) { p.Invalidate(); });
}

void Tvx_ProgressChart::SetSmoothingLevel(int value) {
    value = std::clamp(value, 0, 10);
    if (value == fSmoothingLevel) return;
    fSmoothingLevel = value;
    ForEachPainter([](Ivx_ProgressChartPainter& p) { p.Invalidate(); });
}

void Tvx_ProgressChart::SetChartColor(TColor value) {
    if (value == clNone) value = clDefault;
    if (value == fChartColor) return;
    fChartColor = value;
    ForEachPainter([](Ivx_ProgressChartPainter& p) { p.Invalidate(); });
}

void Tvx_ProgressChart::SetChartBackgroundColor(TColor value) {
    if (value == fChartBackgroundColor) return;
    fChartBackgroundColor = value;
    ForEachPainter([](Ivx_ProgressChartPainter& p) { p.Invalidate(); });
}

void Tvx_ProgressChart::SetViewOptions(Tvx_ProgressChartViewOptions value) {
    if (value == fViewOptions) return;
    // Stored before the painter is told: a main painter passes the options back to this method,
    // and the equality test then ends the exchange.
    fViewOptions = value;
    if (MainPainter()) MainPainter()->SetViewOptions(value);
    update();
}

void Tvx_ProgressChart::SetAutoHeight(bool value) {
    if (value == fAutoHeight) return;
    fAutoHeight = value;
    if (MainPainter()) MainPainter()->SetAutoHeight(value);
}

void Tvx_ProgressChart::SetBorderWidth(int value) {
    if (value == fBorderWidth) return;
    fBorderWidth = value;
    setContentsMargins(value, value, value, value);
    // New margins alter contentsRect but not the chart's size, so no resize event would refit the
    // control.
    if (fMainPainterControl) fMainPainterControl->setGeometry(contentsRect());
    ForEachPainter([](Ivx_ProgressChartPainter& p) { p.LayoutChanged(); });
}

void Tvx_ProgressChart::SetShowInTaskBar(bool value) {
    if (value == ShowInTaskBar()) return;
    if (value) {
        fTaskBarPainter = std::make_shared<Tvx_ProgressTaskBar>();
        fTaskBarPainter->SetProgressChart(this);
    } else {
        fTaskBarPainter->SetProgressChart(nullptr);
        fTaskBarPainter.reset();
    }
}

// Selects a painter by its ClassName wrapped in angle brackets, ignoring case and outer blanks;
// the name given to RegisterPainter plays no part. An unknown name falls back to "(Default)",
// which stands for the front of the registry.
void Tvx_ProgressChart::SetPainterClass(const QString& value) {
    const QString trimmed = value.trimmed();
    if (trimmed == fPainterClass) return;
    fPainterClass = trimmed;
    PainterClassRef found = nullptr;
    if (trimmed != "(Default)") {
        for (const auto& entry : Module().registry) {
            if (QString::fromStdString("<" + entry.second->ClassName + ">").compare(trimmed, Qt::CaseInsensitive) == 0) {
                found = entry.second;
                break;
            }
        }
    }
    if (!found) {
        fPainterClass = "(Default)";
        found = DefaultPainterClass();
    }
    DropMainPainter();
    CreatePainter(found);
}

void Tvx_ProgressChart::DropMainPainter() {
    if (fMainPainterControl) {
        QWidget* control = fMainPainterControl;
        // Both pointers are cleared before the delete, so MainPainter() no longer returns the
        // painter while its destructor runs.
        fMainPainterControl = nullptr;
        fMainPainter = nullptr;
        delete control;  // its destructor leaves the painter list
    }
    fMainPainter = nullptr;
}

// ---- painters

void Tvx_ProgressChart::CreatePainter(PainterClassRef APainterClass) {
    if (!APainterClass) APainterClass = DefaultPainterClass();
    if (!APainterClass || !APainterClass->Create) return;
    QWidget* control = APainterClass->Create(this);
    if (!control) return;
    auto* painter = dynamic_cast<Ivx_ProgressChartPainter*>(control);
    if (!painter) {
        delete control;
        return;
    }
    // Set before the calls below, because the painter compares itself with MainPainter() to decide
    // whether the chart's settings apply to it.
    fMainPainter = painter;
    fMainPainterControl = control;
    control->setParent(this);
    control->setGeometry(contentsRect());
    painter->SetProgressChart(this);
    painter->SetViewOptions(fViewOptions);
    painter->SetAutoHeight(fAutoHeight);
    // Mouse input (the painter-cycling double click) reaches the chart.
    control->setAttribute(Qt::WA_TransparentForMouseEvents);
    // Qt keeps a child added to an already visible parent hidden until it is shown explicitly.
    control->setVisible(true);
}

TColor Tvx_ProgressChart::ResolveChartColor(TColor AColor) const {
    if (AColor == clNone) AColor = clDefault;
    if (AColor != clDefault) return AColor;
    if (fChartColor == clDefault || fChartColor == clNone) return DefaultChartColor;
    return fChartColor;
}

// Counted in days. A run estimated at 0.04 days with 0.01 gone has 0.03 left; an overdue run, or
// one without an estimate, gives 0.
double Tvx_ProgressChart::EstimatedLeftTime() const {
    const double left = EstimatedEnd() - fClock.Now();
    return left < 0 ? 0 : left;
}

std::string Tvx_ProgressChart::EstimatedLeftTimeText() const { return DurationToText(EstimatedLeftTime()); }

std::string Tvx_ProgressChart::DurationToText(double ADuration) { return ui::DurationToText(ADuration); }

std::uint8_t Tvx_ProgressChart::PercentDecimals(std::uint8_t AMaxDecimals) const {
    return PercentDecimalsFor(fEstimatedDuration, AMaxDecimals);
}

void Tvx_ProgressChart::OnProgress(std::uint64_t AProgress, std::uint64_t AProgressMax, unsigned AStatusCode,
                                   const std::string& AStatusText) {
    // A changed total starts a new run from 0. A total of 0 makes an empty range, for which the
    // percentages stay 0.
    if (static_cast<std::int64_t>(AProgressMax) != fMax) Reset(false, 0, static_cast<std::int64_t>(AProgressMax));
    SetPosition(static_cast<std::int64_t>(AProgress));
    if (!AStatusText.empty()) {
        OnGuiThread([&](Tvx_ProgressChart& c) {
            c.UserDefined().UserDefined0().SetHeader("Message" + std::to_string(AStatusCode));
            c.UserDefined().UserDefined0().SetValue(AStatusText);
        });
    }
}

// ---- events

void Tvx_ProgressChart::paintEvent(QPaintEvent*) {
    // The chart draws nothing itself. Creating the control this late lets SetPainterClass choose
    // first, without a default control being built and thrown away.
    if (!fMainPainterControl) CreatePainter(nullptr);
}

void Tvx_ProgressChart::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (fMainPainterControl) fMainPainterControl->setGeometry(contentsRect());
}

void Tvx_ProgressChart::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::FontChange)
        ForEachPainter([](Ivx_ProgressChartPainter& p) { p.LayoutChanged(); });
}

void Tvx_ProgressChart::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && (event->modifiers() & Qt::ControlModifier) &&
        fPainterClass == "(Default)")
        CycleDefaultPainter();
    QWidget::mouseDoubleClickEvent(event);
}

// ---- registry

void Tvx_ProgressChart::RegisterPainter(const std::string& AName, PainterClassRef APainterClass, bool AAsDefault) {
    if (!APainterClass) return;
    auto& reg = Module().registry;
    for (const auto& entry : reg)
        if (SameText(entry.first, AName))
            throw vexa::Exception(vexa::Format("Painter \"%s\" ist bereits registriert.", {AName}));
    auto it = std::find_if(reg.begin(), reg.end(), [&](const auto& e) { return e.second == APainterClass; });
    if (it == reg.end()) {
        reg.emplace_back(AName, APainterClass);
        it = reg.end() - 1;
    }
    // Moves one entry to the front and keeps the order of the rest: A B C with C chosen becomes C
    // A B.
    if (AAsDefault && it != reg.begin()) std::rotate(reg.begin(), it, it + 1);
}

PainterClassRef Tvx_ProgressChart::DefaultPainterClass() {
    const auto& reg = Module().registry;
    return reg.empty() ? nullptr : reg.front().second;
}

void Tvx_ProgressChart::SetDefaultPainterClass(PainterClassRef APainterClass) {
    if (!APainterClass) return;
    auto& reg = Module().registry;
    auto it = std::find_if(reg.begin(), reg.end(), [&](const auto& e) { return e.second == APainterClass; });
    if (it == reg.end()) RegisterPainter(APainterClass->ClassName, APainterClass, true);
    else if (it != reg.begin()) std::rotate(reg.begin(), it, it + 1);
}

// The last entry becomes the default, so A B C turns into C A B and then B C A; as many rounds as
// there are entries restore the order. Charts on the default are then switched over.
void Tvx_ProgressChart::CycleDefaultPainter() {
    auto& reg = Module().registry;
    if (reg.size() <= 1) return;
    PainterClassRef old = DefaultPainterClass();
    SetDefaultPainterClass(reg.back().second);
    const auto charts = Module().instances;
    for (Tvx_ProgressChart* chart : charts) {
        try {
            if (chart->fPainterClass != "(Default)") continue;
            if (chart->fMainPainterControl && chart->fMainPainterControl->objectName() ==
                                                  QString::fromStdString(old->ClassName))
                chart->DropMainPainter();
            if (!chart->MainPainter()) chart->CreatePainter(DefaultPainterClass());
        } catch (...) {
            // One chart's painter failing does not keep the others on the old one.
        }
    }
}

std::vector<std::pair<std::string, PainterClassRef>> Tvx_ProgressChart::RegisteredPainters() {
    return Module().registry;
}

int Tvx_ProgressChart::AddReadyHandler(Tvx_ProgressChartReadyEvent handler) {
    ChartModule& m = Module();
    m.readyHandlers.emplace_back(m.nextHandlerId, std::move(handler));
    // Ids start at 1 and are not reused, so a stale id removes nothing.
    return m.nextHandlerId++;
}

void Tvx_ProgressChart::RemoveReadyHandler(int id) {
    auto& h = Module().readyHandlers;
    h.erase(std::remove_if(h.begin(), h.end(), [id](const auto& e) { return e.first == id; }), h.end());
}

std::function<std::shared_ptr<Ivx_ProgressChartStyleProcessBar>(QWidget*)>& Tvx_ProgressChart::StyleProcessBarFactory() {
    return Module().styleFactory;
}

}  // namespace vexa::ui
