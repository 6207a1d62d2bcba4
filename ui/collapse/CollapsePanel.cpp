/*
 * Runs panels that fold down to a header and open again, with one module per process behind them.
 * The module owns the scaler, the registered styles, the stepper for animations and the holder,
 * which lists the panels and owns the style object they measure and paint with. A state change
 * passes through ChangeState, which works out a target height and either resizes at once or starts
 * a trigger; ReadyHandler finishes both ways. fSizeing marks a change in progress, and fPrivResize
 * marks the panel's own resizing so that resizeEvent leaves it alone.
 */
#include "ui/collapse/CollapsePanel.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPaintEvent>
#include <QScreen>
#include <QScrollArea>
#include <cmath>

#include "framework/core/Exception.h"
#include "platform/registry/Registry.h"
#include "ui/graphics/ColorMath.h"
#include "ui/layout/Frame.h"
#include "ui/registry/RegistryOptions.h"

namespace vexa::ui {
namespace {

std::unique_ptr<TCollapsePanelModule>& ModuleSlot() {
    // The scaler list is made first, so it outlives the module at exit: a module still
    // standing then takes its scaler out of a list that exists.
    ScaleClasses();
    static std::unique_ptr<TCollapsePanelModule> module;
    return module;
}

// alClient counts as well. A panel docked this way refuses to collapse and keeps its current
// height in HeightExpanded, and a child docked this way stops its parent from collapsing.
bool IsDockedSideways(TAlign align) {
    return align == TAlign::alLeft || align == TAlign::alRight || align == TAlign::alClient;
}

}  // namespace

// ---- module ----------------------------------------------------------------------------

TCollapsePanelModule::TCollapsePanelModule() {
    scaler = std::make_unique<Tvx_ControlScaler>(kCollapsePanelScalerValue, nullptr);
    try {
        // If the name is already taken, this module still keeps its own scaler, only without an
        // entry in the list.
        ScaleClasses().Add("TCollapsePanel", scaler.get());
    } catch (const std::exception&) {
        // registered by an earlier module of this process
    }
    holder = std::make_unique<TCollapseHolder>();
    stepper = std::make_unique<TTriggerStepper>();
}

TCollapsePanelModule::~TCollapsePanelModule() {
    stepper.reset();
    holder.reset();
    // The entry may belong to another scaler (see the constructor), so it is removed only if it is
    // this one, and before the scaler it points to is freed.
    if (ScaleClasses().Find("TCollapsePanel") == scaler.get()) ScaleClasses().Remove("TCollapsePanel");
    scaler.reset();
}

// Creates the module on the first call, and again on a call after shutdown. Code that must not
// bring it to life, such as a destructor, asks CollapsePanelModuleStarted() first.
TCollapsePanelModule& CollapsePanelModule() {
    auto& slot = ModuleSlot();
    if (!slot) {
        slot = std::make_unique<TCollapsePanelModule>();
        // The holder's style and the stepper's timer are Qt objects: they end with the
        // application, not after it among the process's statics.
        if (QCoreApplication::instance() != nullptr) {
            // Removing first keeps a single registration when the module is created a second time.
            qRemovePostRoutine(ShutdownCollapsePanelModule);
            qAddPostRoutine(ShutdownCollapsePanelModule);
        }
        // The style object's constructor reads the panel scaler, so it is made once the
        // module (and its scaler) stands.
        slot->holder->SetCollapsStyleObj(std::make_unique<TCollapsStyleInvert>());
        slot->styles.Register("Standard", "TCollapsStyleStandard",
                              [] { return std::make_unique<TCollapsStyleStandard>(); }, false);
        // A style reads the scaler in its constructor, so a new scale needs a new style object:
        // the current style is created again by its own name, then the panels repaint.
        slot->scaler->SetRefresh([] {
            auto& module = *ModuleSlot();
            module.holder->SetCollapsStyle(module.holder->CollapsStyle());
            module.holder->WMSYSCOLORCHANGE();
        });
    }
    return *slot;
}

bool CollapsePanelModuleStarted() { return ModuleSlot() != nullptr; }

void ShutdownCollapsePanelModule() { ModuleSlot().reset(); }

// The slot stays empty until the module's constructor has returned, so a call made during
// construction gets the main scaler.
Tvx_ScalerWork& CollapsePanelScaler() {
    auto& slot = ModuleSlot();
    if (slot && slot->scaler) return *slot->scaler;
    return MainScaler();
}

void RegisterCollapsStyle(const QString& AName, const QString& AClassName, TCollapsStyles::Factory factory,
                          bool AsFirst) {
    // Ignored while no module exists, so a style can be registered only after something has
    // started the module.
    if (!CollapsePanelModuleStarted()) return;
    CollapsePanelModule().styles.Register(AName, AClassName, std::move(factory), AsFirst);
}

// ---- holder ----------------------------------------------------------------------------

TCollapseHolder::TCollapseHolder() = default;

TCollapseHolder::~TCollapseHolder() {
    try {
        fCollapsStyle.reset();
    } catch (...) {
    }
}

void TCollapseHolder::Remove(TCollapsePanel* panel) { std::erase(fPanels, panel); }

// A null object leaves the current style in place. The new style is stored before the loop because
// Realign and ReExpand measure through it; a panel that throws does not keep the others from being
// refitted.
void TCollapseHolder::SetCollapsStyleObj(std::unique_ptr<TCollapsStyle> value) {
    if (!value) return;
    fCollapsStyle = std::move(value);
    // Walking a copy keeps the loop's iterators valid if fPanels changes meanwhile.
    const auto panels = fPanels;
    for (TCollapsePanel* panel : panels) {
        try {
            panel->update();
            panel->Realign();
            panel->ReExpand();
        } catch (...) {
        }
    }
}

QString TCollapseHolder::CollapsStyle() const {
    if (!fCollapsStyle || !CollapsePanelModuleStarted()) return {};
    return CollapsePanelModule().styles.NameOfClass(fCollapsStyle->ClassName());
}

void TCollapseHolder::SetCollapsStyle(const QString& name) {
    try {
        SetCollapsStyleObj(CollapsePanelModule().styles.CreateStyleObject(name));
    } catch (...) {
        // an unknown name keeps the style object
    }
}

// Builds a fresh object of the same style; without a name to look up, the present object stays.
void TCollapseHolder::InvalidateStyle() {
    const QString name = CollapsStyle();
    if (!name.isEmpty()) SetCollapsStyle(name);
}

void TCollapseHolder::SetSkinName(const QString& value) {
    fSkinName = value;
    if (fCollapsStyle && fCollapsStyle->IsLookAndSkin()) {
        fSkinLoading = true;
        try {
            fCollapsStyle->ApplySkin();
        } catch (...) {
        }
        // Reached after a failed ApplySkin too, because the catch above swallows the exception.
        fSkinLoading = false;
    }
    WMSYSCOLORCHANGE();
}

void TCollapseHolder::WMSYSCOLORCHANGE() {
    for (TCollapsePanel* panel : fPanels) {
        try {
            panel->update();
        } catch (...) {
        }
    }
}

std::vector<QString> TCollapseHolder::RegisteredStyles() const { return CollapsePanelModule().styles.Names(); }

// ---- panel -----------------------------------------------------------------------------

TCollapsePanel::TCollapsePanel(QWidget* parent) : AlignPanel(parent) {
    // The check stands before Add, so a refused panel never enters the holder's list. A plain
    // QCoreApplication is not enough: focusChanged belongs to QApplication.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) {
        throw vexa::Exception("Kein gültiger Layoutkomponente für TCollapsePanel");
    }
    fCollapseHolder = CollapsePanelModule().holder.get();
    fCollapseHolder->Add(this);
    setAttribute(Qt::WA_OpaquePaintEvent);
    fFocusConnection = connect(qApp, &QApplication::focusChanged, this,
                               [this](QWidget* old, QWidget* now) { FocusChanged(old, now); });
}

TCollapsePanel::~TCollapsePanel() {
    // Set first, so that ChangeState and ReadyHandler do nothing during the teardown below.
    fDestroying = true;
    disconnect(fFocusConnection);
    if (CollapsePanelModuleStarted()) CollapsePanelModule().stepper->RemoveOngoingProcess(this);
    if (fAutoSave) {
        try {
            WriteEinstellungen();
        } catch (...) {
            // a destructor cannot pass the failure on; the state is simply not kept
        }
    }
    // The module may have been shut down and created anew since construction; the stored pointer
    // is used only if it still is the present holder.
    if (CollapsePanelModuleStarted() && fCollapseHolder == CollapsePanelModule().holder.get()) {
        fCollapseHolder->Remove(this);
    }
}

// Fetched on each call and not cached, since a style change destroys the old object; don't keep
// the reference across one.
TCollapsStyle& TCollapsePanel::Style() const { return CollapsePanelModule().holder->CollapsStyleObj(); }

// 0 is collapsed and 1 expanded; in between, the progress of the running change is returned.
float TCollapsePanel::ExpandSingle() const {
    if (fSizeing) return fExpandProgress;
    return fCollapsed ? 0.0f : 1.0f;
}

int TCollapsePanel::CollapsePanelHeaderHeight() const { return Style().GetCollapsePanelHeaderHeight(*this); }
int TCollapsePanel::CollapsePanelBottomSpace() const { return Style().GetCollapsePanelBottomSpace(*this); }

TColor TCollapsePanel::Color() const { return Style().BaseColor(); }

// Longer distances get more steps, from 5 to 15: a difference of 150 gives (7.5 * 2 + 15) / 3 =
// 10, a difference of 0 gives 5, and 300 or more gives 15. The sign does not matter.
int TCollapsePanel::AutoStepCount(int difference) {
    const int d = std::abs(difference);
    if (d >= 300) return 15;
    return static_cast<int>(std::nearbyint((d * 15 / 300.0 * 2.0 + 15.0) / 3.0));
}

// Finds the lowest child edge, with the header height as the least result. A child at y = 30 with
// height 100 and a bottom space of 5 gives 30 + 100 + 5 + 1 = 136. It reads the children's present
// positions, so they must not be in the shifted place AdjustClientRect gives them while collapsed.
int TCollapsePanel::HeightExpanded() const {
    int result = fAsPanel ? 0 : Style().GetCollapsePanelHeaderHeight(*this);
    if (IsDockedSideways(Align())) return std::max(result, height());
    const int bottomSpace = Style().GetCollapsePanelBottomSpace(*this);
    for (QObject* child : children()) {
        auto* w = qobject_cast<QWidget*>(child);
        if (!w || w->isWindow() || !TakesPart(w)) continue;
        int bottom = w->y() + w->height();
        const TAlign align = AlignOf(w);
        // The layout keeps this margin free below the child, so it counts towards the height.
        if (auto* p = qobject_cast<AlignPanel*>(w);
            p && p->AlignWithMargins() && (align == TAlign::alTop || align == TAlign::alBottom)) {
            bottom += p->Margins().bottom();
        }
        result = std::max(result, bottom + bottomSpace + 1);
    }
    return result;
}

QRect TCollapsePanel::AdjustClientRect(QRect rect) const {
    if (fAsPanel) return AlignPanel::AdjustClientRect(rect);
    QRect r = Style().GetClientRect(*this).adjusted(1, 1, -1, -1);
    // Collapsed children move out of sight (and out of the way of clicks).
    if (fCollapsed && !fSizeing) r.translate(0, 5000);
    return r;
}

void TCollapsePanel::SetCaption(const QString& value) {
    fCaption = value;
    update();
}

void TCollapsePanel::SetAutoSaveByName(const QString& value) {
    if (value == fAutoSaveByName) return;
    fAutoSaveByName = value;
    // Drops the cached path, so the next IniPfad() call builds one for the new name.
    fIniPfad.clear();
}

void TCollapsePanel::SetCollapse(bool value) { ChangeState(value); }

void TCollapsePanel::SetExpandImmediately(bool value) {
    if (value == Expand()) return;
    const int saved = fExpandSteps;
    // With 0 steps ChangeState takes its direct branch; Restore brings the old count back even if
    // a handler throws.
    fExpandSteps = 0;
    struct Restore {
        TCollapsePanel* p;
        int steps;
        ~Restore() { p->fExpandSteps = steps; }
    } restore{this, saved};
    SetExpand(value);
}

// Changes to collapsed (true) or expanded (false), or returns without effect when the state
// already matches, the panel is being destroyed, or collapsing is not possible. The handlers
// called before the change run while the old state still stands, so an exception from one leaves
// nothing to undo.
void TCollapsePanel::ChangeState(bool V) {
    if ((V && fAsPanel) || V == fCollapsed || fDestroying) return;
    if (V && IsDockedSideways(Align())) return;
    try {
        if (V) {
            if (fOnBeforeCollapse) fOnBeforeCollapse(this);
            bool anyChild = false;
            for (QObject* child : children()) {
                if (qobject_cast<QWidget*>(child)) anyChild = true;
            }
            if (!anyChild) {
                // With no child widgets only the flag changes: no resize, no animation and no
                // handler afterwards.
                fCollapsed = true;
                return;
            }
            const auto kids = children();
            for (auto it = kids.rbegin(); it != kids.rend(); ++it) {
                if (auto* w = qobject_cast<QWidget*>(*it); w && IsDockedSideways(AlignOf(w))) return;
            }
        } else {
            if (fOnBeforeExpand) fOnBeforeExpand(this);
        }
    } catch (...) {
        return;  // a failing handler cancels the change
    }

    // Both flags are set before Realign, which then brings shifted children back into the panel.
    // Otherwise HeightExpanded would measure them 5000 pixels too low.
    fSizeing = true;
    fCollapsed = V;
    Realign();
    const int target = V ? Style().GetCollapsePanelCollapseHeight(*this) : HeightExpanded();
    int steps = std::min(fExpandSteps, 100);
    // A negative setting picks the count from the distance: from 200 down to 50 pixels is -150,
    // which gives 10 steps.
    if (steps < 0) steps = AutoStepCount(target - height());

    if (fExpandSteps == 0) {
        // Cleared before the resize, so the Realign inside SetAnimatedHeight already lays the
        // children out for the final state.
        fSizeing = false;
        if (height() != target) SetAnimatedHeight(target);
        ReadyHandler(V);
    } else {
        auto trigger = std::make_unique<TTriggerObject>(this, height(), target, steps, V);
        // The trigger can outlast the panel; the QPointer turns null when the panel is destroyed
        // and the callback then does nothing.
        QPointer<TCollapsePanel> self(this);
        trigger->SetReadyProc([self](TTriggerObject*, bool direction) {
            if (self) self->ReadyHandler(direction);
        });
        CollapsePanelModule().stepper->Start(std::move(trigger));
    }
    // During an animation fSizeing is still set, so this lifts the minimum height that could block
    // shrinking; ReadyHandler calls it again at the end.
    UpdateConstraints();
    if (fCollapseOtherPanels && !fCollapsed) DoCollapseOtherPanels();
}

void TCollapsePanel::ReadyHandler(bool ADirection) {
    // Ends the change before Realign, so children of a collapsed panel move out of sight only now,
    // after the animation.
    fSizeing = false;
    // Nothing more while the panel or the module (its style) is going away.
    if (fDestroying || !CollapsePanelModuleStarted()) return;
    if (fAutoScrollInView) {
        // Cleared before scrolling, so one click scrolls once; by now the panel has its final
        // height.
        fAutoScrollInView = false;
        ScrollInView();
    }
    Realign();
    update();
    if (ADirection) {
        Style().AfterCollapse(*this);
        if (fOnAfterCollapse) fOnAfterCollapse(this);
    } else {
        Style().AfterExpand(*this);
        if (fOnAfterExpand) fOnAfterExpand(this);
    }
    UpdateConstraints();
}

void TCollapsePanel::SetAnimatedHeight(int h) {
    // Without this flag resizeEvent could refit the panel to its final height in the middle of a
    // change.
    fPrivResize = true;
    resize(width(), h);
    fPrivResize = false;
    Realign();
    RequestParentRealign();
    update();
}

void TCollapsePanel::SetAsPanel(bool value) {
    if (value == fAsPanel) return;
    fAsPanel = value;
    // A collapsed panel opens when it turns into a plain one; ChangeState refuses to collapse it
    // as long as fAsPanel is set.
    if (value) SetCollapse(false);
    Realign();
    if (value) SetExpand(true);
    RequestParentRealign();
    update();
}

void TCollapsePanel::SetCollapseOtherPanels(bool value) {
    if (value == fCollapseOtherPanels) return;
    fCollapseOtherPanels = value;
    if (value) DoCollapseOtherPanels();
}

// Reaches direct siblings only. Collapsing them cannot start another round, because ChangeState
// calls this only after an expansion.
void TCollapsePanel::DoCollapseOtherPanels() {
    QWidget* parent = parentWidget();
    if (!parent) return;
    for (QObject* child : parent->children()) {
        if (auto* panel = qobject_cast<TCollapsePanel*>(child); panel && panel != this) panel->SetCollapse(true);
    }
}

void TCollapsePanel::ReExpand() {
    // Saved and put back instead of cleared, so a caller that has already set the flag keeps it.
    const bool saved = fPrivResize;
    fPrivResize = true;
    const int target = fCollapsed ? Style().GetCollapsePanelCollapseHeight(*this) : HeightExpanded();
    if (height() != target) resize(width(), target);
    fPrivResize = saved;
    RequestParentRealign();
}

// Only an expanded alClient panel at rest gets a minimum: a collapse height of 24 gives 24 + 80 =
// 104. All other cases reset it to 0.
void TCollapsePanel::UpdateConstraints() {
    if (fAsPanel || fSizeing || fCollapsed || !fAutoConstraint || Align() != TAlign::alClient) {
        setMinimumHeight(0);
        return;
    }
    setMinimumHeight(Style().GetCollapsePanelCollapseHeight(*this) + 80);
}

void TCollapsePanel::resizeEvent(QResizeEvent* event) {
    AlignPanel::resizeEvent(event);
    if (fPrivResize || fSizeing || fDestroying) return;
    // A height set from outside is replaced by the one that fits the content or the header. Before
    // the first show nothing is refitted, as children may still be added.
    if (fLoaded && !fAsPanel && Align() != TAlign::alClient) ReExpand();
}

void TCollapsePanel::showEvent(QShowEvent* event) {
    AlignPanel::showEvent(event);
    if (!fLoaded) Loaded();
}

// Runs once, on the first show, when properties and children are normally in place. A failure to
// load leaves the state as it was.
void TCollapsePanel::Loaded() {
    if (fLoaded) return;
    fLoaded = true;
    if (fAutoLoad) {
        try {
            LoadEinstellungen();
        } catch (...) {
        }
    }
    Realign();
    if (!fDestroying && !fCollapsed) ReExpand();
}

void TCollapsePanel::mousePressEvent(QMouseEvent* event) {
    AlignPanel::mousePressEvent(event);
    if (event->button() != Qt::LeftButton) return;
    // Set before SetCollapse, because with 0 steps ReadyHandler runs inside that call and reads
    // the flag.
    if (fCollapsed) fAutoScrollInView = true;
    SetCollapse(!fCollapsed);
}

// Compares both ends of the move, so focus passing between two children changes nothing. A null
// widget counts as outside: when the application loses focus, the panel may collapse.
void TCollapsePanel::FocusChanged(QWidget* old, QWidget* now) {
    const bool wasInside = old && (old == this || isAncestorOf(old));
    const bool isInside = now && (now == this || isAncestorOf(now));
    if (isInside && !wasInside && fAutoExpandOnFocus) SetExpand(true);
    if (wasInside && !isInside && fAutoCollapseOnLostFocus) SetCollapse(true);
}

void TCollapsePanel::ScrollInView() {
    if (fAsPanel || fDestroying) return;
    try {
        // The nearest enclosing scroll area does the scrolling; areas further out are left alone.
        for (QWidget* w = parentWidget(); w; w = w->parentWidget()) {
            if (auto* area = qobject_cast<QScrollArea*>(w)) {
                area->ensureWidgetVisible(this, 0, 0);
                return;
            }
        }
    } catch (...) {
    }
}

bool TCollapsePanel::IsVisible(bool) const {
    const QPoint origin = mapToGlobal(QPoint(0, 0));
    const QScreen* screen = QGuiApplication::screenAt(origin);
    if (!screen) screen = QGuiApplication::primaryScreen();
    if (!screen) return false;
    const QRect monitor = screen->geometry();
    // Checks the vertical extent only: on a monitor from 0 to 1080, a panel at y = 1000 with
    // height 100 ends at 1100 and is not visible.
    return origin.y() >= monitor.top() && origin.y() + height() <= monitor.top() + monitor.height();
}

// Qt shows "&&" as one ampersand and takes a single one as a shortcut mark: "A & B" becomes "A &&
// B". A caption that already contains a pair is returned unchanged.
QString TCollapsePanel::CaptionDoubleAmpersand() const {
    if (fCaption.contains(QLatin1String("&&"))) return fCaption;
    QString doubled = fCaption;
    doubled.replace(QLatin1Char('&'), QLatin1String("&&"));
    return doubled;
}

// Leaves a font colour with enough contrast alone. Otherwise it derives one from the base colour,
// then from its complement, then from black, then from white, stopping at the first that passes. b
// holds the colour the latest attempt came from, and the later tests measure against b. The
// complement of 0x102030 is 0xEFDFCF.
void TCollapsePanel::MakeFontKontrast(TColor CBaseColor, float MinKontrast) {
    auto c = [MinKontrast](TColor x) { return ContrastColor(x, MinKontrast, 0.66f); };
    if (BrightnessDifference(fFontColor, CBaseColor) >= MinKontrast) return;
    fFontColor = c(CBaseColor);
    TColor b = CBaseColor;
    if (BrightnessDifference(fFontColor, CBaseColor) < MinKontrast) {
        // The complement of the colour itself: system colours resolved, high byte kept clear.
        b = ~ColorToRGB(CBaseColor) & 0x00FFFFFF;
        fFontColor = c(b);
    }
    if (BrightnessDifference(fFontColor, b) < MinKontrast) {
        b = clBlack;
        fFontColor = c(clBlack);
    }
    if (BrightnessDifference(fFontColor, b) < MinKontrast) fFontColor = c(clWhite);
}

// Built once and cached until SetAutoSaveByName changes the name. Without such a name the tail is
// the class of the nearest window or frame plus the object name, such as "TMainForm\Panel1", so
// panels that agree in both share one key.
QString TCollapsePanel::IniPfad() {
    if (!fIniPfad.isEmpty()) return fIniPfad;
    QString tail;
    const QString byName = fAutoSaveByName.trimmed();
    if (!byName.isEmpty()) {
        // A panel saved by name keeps its state under that name alone.
        tail = byName;
    } else {
        QString owner = TVexaRegistryOptions::ClassNameOf(this);
        for (const QWidget* w = parentWidget(); w; w = w->parentWidget()) {
            if (w->isWindow() || qobject_cast<const TCustomFrame*>(w)) {
                owner = TVexaRegistryOptions::ClassNameOf(w);
                break;
            }
        }
        tail = owner + '\\' + objectName();
    }
    fIniPfad = QStringLiteral("Software\\VEXA Software\\") + TVexaRegistryOptions::GetApplicationKey() +
               QStringLiteral("\\CollapsePanels\\") + tail;
    return fIniPfad;
}

void TCollapsePanel::WriteEinstellungen() {
    platform::Registry reg(platform::HKEY_CURRENT_USER);
    if (!reg.OpenKey("\\" + IniPfad().toStdString(), true)) {
        throw platform::ERegistryException::createKeyFailed(IniPfad().toStdString());
    }
    // The state is the key's default value: "1" for collapsed, "0" for expanded.
    reg.WriteString("", fCollapsed ? "1" : "0");
}

void TCollapsePanel::LoadEinstellungen() {
    bool collapsed = fCollapsed;
    platform::Registry reg(platform::HKEY_CURRENT_USER);
    if (reg.OpenKey("\\" + IniPfad().toStdString(), true)) {
        bool ok = false;
        const int value = QString::fromStdString(reg.ReadString("")).trimmed().toInt(&ok);
        // Text that is not a number, as an empty value, keeps the present state; a number other
        // than 0 means collapsed.
        if (ok) collapsed = value != 0;
    }
    // Goes through ChangeState, so its refusals, handlers and animation apply to a loaded state
    // too.
    SetCollapse(collapsed);
}

void TCollapsePanel::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    // The widget is marked opaque, so the style has to cover the whole region it is given.
    Style().Paint(*this, painter, event->region());
}

}  // namespace vexa::ui
