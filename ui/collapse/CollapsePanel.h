#pragma once
#include <QMetaObject>
#include <QString>
#include <functional>
#include <memory>
#include <vector>

#include "ui/collapse/CollapseStyle.h"
#include "ui/collapse/CollapseTrigger.h"
#include "ui/layout/AlignPanel.h"
#include "ui/scaling/Scaler.h"

namespace vexa::ui {

class TCollapseHolder;

// A container with a painted header bar; a click toggles it between expanded (tall
// enough for all children) and collapsed (only the header remains), animated with an
// easing curve. It can keep its state per user, collapse its siblings when it expands
// (accordion), act as a plain panel, and follows the panel scaler.
class TCollapsePanel : public AlignPanel {
    Q_OBJECT
public:
    using NotifyEvent = std::function<void(TCollapsePanel*)>;

    // Raises vexa::Exception "Kein gültiger Layoutkomponente für TCollapsePanel" when no
    // window mode has started the panel module (no QApplication).
    explicit TCollapsePanel(QWidget* parent = nullptr);
    ~TCollapsePanel() override;

    bool Collapse() const { return fCollapsed; }
    void SetCollapse(bool value);
    bool Expand() const { return !fCollapsed; }
    void SetExpand(bool value) { SetCollapse(!value); }
    void SetExpandImmediately(bool value);
    int ExpandSteps() const { return fExpandSteps; }
    void SetExpandSteps(int value) { fExpandSteps = value; }
    bool AsPanel() const { return fAsPanel; }
    void SetAsPanel(bool value);
    bool CollapseOtherPanels() const { return fCollapseOtherPanels; }
    void SetCollapseOtherPanels(bool value);
    bool AutoExpandOnFocus() const { return fAutoExpandOnFocus; }
    void SetAutoExpandOnFocus(bool value) { fAutoExpandOnFocus = value; }
    bool AutoCollapseOnLostFocus() const { return fAutoCollapseOnLostFocus; }
    void SetAutoCollapseOnLostFocus(bool value) { fAutoCollapseOnLostFocus = value; }
    bool AutoConstraint() const { return fAutoConstraint; }
    void SetAutoConstraint(bool value) { fAutoConstraint = value; }
    QString AutoSaveByName() const { return fAutoSaveByName; }
    void SetAutoSaveByName(const QString& value);
    bool AutoLoad() const { return fAutoLoad; }
    void SetAutoLoad(bool value) { fAutoLoad = value; }
    bool AutoSave() const { return fAutoSave; }
    void SetAutoSave(bool value) { fAutoSave = value; }
    QString Caption() const { return fCaption; }
    void SetCaption(const QString& value);

    bool Sizeing() const { return fSizeing; }
    // 0 collapsed .. 1 expanded; follows the easing while an animation runs.
    float ExpandSingle() const;
    int HeightExpanded() const;
    int CollapsePanelHeaderHeight() const;
    int CollapsePanelBottomSpace() const;
    QRect FullRect() const { return QRect(0, 0, width(), height()); }
    // The per-user registry key of the panel's state (computed once).
    QString IniPfad();
    QString CaptionDoubleAmpersand() const;
    bool IsVisible(bool AFull) const;
    TColor FontColor() const { return fFontColor; }
    void SetFontColor(TColor value) { fFontColor = value; }
    // Moves the font colour away from CBaseColor until their brightness differs by at
    // least MinKontrast.
    void MakeFontKontrast(TColor CBaseColor, float MinKontrast);

    void DoCollapseOtherPanels();
    void ReExpand();
    void ScrollInView();
    void WriteEinstellungen();
    void LoadEinstellungen();
    // Runs once the panel is built (first show): state from the registry with AutoLoad,
    // child colours, fit.
    void Loaded();

    void SetOnBeforeCollapse(NotifyEvent e) { fOnBeforeCollapse = std::move(e); }
    void SetOnAfterCollapse(NotifyEvent e) { fOnAfterCollapse = std::move(e); }
    void SetOnBeforeExpand(NotifyEvent e) { fOnBeforeExpand = std::move(e); }
    void SetOnAfterExpand(NotifyEvent e) { fOnAfterExpand = std::move(e); }

    QRect AdjustClientRect(QRect rect) const override;
    TColor Color() const override;

    // Used by the animation.
    void SetSizeing(bool value) { fSizeing = value; }
    void SetExpandProgress(float value) { fExpandProgress = value; }
    bool AutoScrollInView() const { return fAutoScrollInView; }
    void SetAnimatedHeight(int h);

    // The automatic step count for a height difference.
    static int AutoStepCount(int difference);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void ChangeState(bool collapse);
    void ReadyHandler(bool ADirection);
    void FocusChanged(QWidget* old, QWidget* now);
    void UpdateConstraints();
    TCollapsStyle& Style() const;

    bool fPrivResize = false;
    bool fAsPanel = false;
    bool fCollapseOtherPanels = false;
    bool fCollapsed = false;
    int fExpandSteps = -1;
    TCollapseHolder* fCollapseHolder = nullptr;
    bool fSizeing = false;
    float fExpandProgress = 1.0f;
    QString fAutoSaveByName;
    bool fAutoLoad = false;
    bool fAutoSave = false;
    QString fIniPfad;
    NotifyEvent fOnBeforeCollapse, fOnAfterCollapse, fOnBeforeExpand, fOnAfterExpand;
    bool fAutoExpandOnFocus = true;
    bool fAutoCollapseOnLostFocus = false;
    bool fAutoConstraint = true;
    bool fAutoScrollInView = false;
    bool fLoaded = false;
    bool fDestroying = false;
    QString fCaption;
    TColor fFontColor = clWhite;
    QMetaObject::Connection fFocusConnection;
};

// Every panel of the process, and the style object they share.
class TCollapseHolder {
public:
    TCollapseHolder();
    ~TCollapseHolder();
    void Add(TCollapsePanel* panel) { fPanels.push_back(panel); }
    void Remove(TCollapsePanel* panel);
    const std::vector<TCollapsePanel*>& Panels() const { return fPanels; }

    TCollapsStyle& CollapsStyleObj() const { return *fCollapsStyle; }
    // Replaces the style object and refits every panel; nullptr does nothing.
    void SetCollapsStyleObj(std::unique_ptr<TCollapsStyle> value);
    // The registered name of the style object's class ("" when not registered).
    QString CollapsStyle() const;
    // A fresh style object of the named class; an unknown name changes nothing.
    void SetCollapsStyle(const QString& name);
    void InvalidateStyle();
    QString SkinName() const { return fSkinName; }
    void SetSkinName(const QString& value);
    bool SkinLoading() const { return fSkinLoading; }
    // Repaints every panel (the system's colours changed).
    void WMSYSCOLORCHANGE();
    std::vector<QString> RegisteredStyles() const;

private:
    bool fSkinLoading = false;
    QString fSkinName;
    std::unique_ptr<TCollapsStyle> fCollapsStyle;
    std::vector<TCollapsePanel*> fPanels;
};

// The panel module of a window process: made when the first panel is built (the panel
// scaler reads, and when missing writes, its registry value then), ended by
// ShutdownCollapsePanelModule, at the latest when the application ends.
struct TCollapsePanelModule {
    TCollapsePanelModule();
    ~TCollapsePanelModule();
    std::unique_ptr<Tvx_ControlScaler> scaler;
    TCollapsStyles styles;
    std::unique_ptr<TCollapseHolder> holder;
    std::unique_ptr<TTriggerStepper> stepper;
};
TCollapsePanelModule& CollapsePanelModule();
bool CollapsePanelModuleStarted();
void ShutdownCollapsePanelModule();
// The panel scaler, or the main scaler when the module is not started.
Tvx_ScalerWork& CollapsePanelScaler();
void RegisterCollapsStyle(const QString& AName, const QString& AClassName, TCollapsStyles::Factory factory,
                          bool AsFirst);

inline constexpr const char* kCollapsePanelScalerValue = "{5DBF3177-2536-4093-BDDF-CAB96415D72E}";

}  // namespace vexa::ui
