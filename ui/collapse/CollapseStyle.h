#pragma once
#include <QRect>
#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "ui/graphics/Color.h"
#include "ui/graphics/DropShadow.h"

class QPainter;
class QRegion;

namespace vexa::ui {

class TCollapsePanel;

// Edge distances (left, top, right, bottom), as the styles keep them.
struct TBevel {
    int left = 0, top = 0, right = 0, bottom = 0;
};

// How a collapsible panel looks: header, frame, shadow and the geometry that follows
// from them. The base style draws nothing.
class TCollapsStyle {
public:
    TCollapsStyle() = default;
    virtual ~TCollapsStyle() = default;
    TCollapsStyle(const TCollapsStyle&) = delete;
    TCollapsStyle& operator=(const TCollapsStyle&) = delete;

    virtual void ApplySkin() {}
    virtual TColor InnerColor() const { return clBtnFace; }
    // The area inside the frame (children go 1 pixel further in).
    virtual QRect GetClientRect(const TCollapsePanel& panel) const;
    virtual void Paint(TCollapsePanel& panel, QPainter& painter, const QRegion& area);
    virtual int GetCollapsePanelHeaderHeight(const TCollapsePanel& panel) const;
    virtual int GetCollapsePanelCollapseHeight(const TCollapsePanel& panel) const;
    virtual int GetCollapsePanelBottomSpace(const TCollapsePanel& panel) const;
    virtual QRect GetCollapsePanelHeaderRect(const TCollapsePanel& panel) const;
    virtual void AfterExpand(TCollapsePanel&) {}
    virtual void AfterCollapse(TCollapsePanel&) {}
    virtual void ColorChange() {}
    virtual bool IsLookAndSkin() const { return false; }
    // The registered name of the style's class; empty for unregistered classes.
    virtual QString ClassName() const { return QStringLiteral("TCollapsStyle"); }

    TBevel OuterBevel() const { return fOuterBevel; }
    TBevel InnerBevel() const { return fInnerBevel; }
    int FrameWidth() const { return fFrameWidth; }
    TColor BaseColor() const { return fBaseColor; }
    TColor FontColor() const { return fFontColor; }
    TColor FontShadowColor() const { return fFontShadowColor; }
    TColor FrameColor() const { return fFrameColor; }
    TColor FrameColorTop() const { return fFrameColorTop; }
    int HeaderHeight() const { return fHeaderHeight; }
    int HeaderHeightExpandOffset() const { return fHeaderHeightExpandOffset; }
    int ShadowWidth() const { return fShadowWidth; }
    TColor ShadowColor() const { return fShadowColor; }
    int ShadowGlobalAlpha() const { return fShadowGlobalAlpha; }
    bool ShadowCosinusFull() const { return fShadowCosinusFull; }

protected:
    TBevel fOuterBevel;
    TBevel fInnerBevel;
    int fFrameWidth = 0;
    TColor fBaseColor = 0;
    TColor fFontColor = 0;
    TColor fFontShadowColor = 0;
    TColor fFrameColor = 0;
    TColor fFrameColorTop = 0;
    int fHeaderHeight = 0;
    int fHeaderHeightExpandOffset = 0;
    int fShadowWidth = 0;
    TColor fShadowColor = 0;
    int fShadowGlobalAlpha = 0;
    bool fShadowCosinusFull = false;
};

// The standard look: a gradient header in the caption colour with the caption in bold
// white over a one-pixel shadow, a frame that fades in while the panel expands, and a
// soft shadow on the right and bottom. Pixel values come from the panel scaler when the
// style object is made.
class TCollapsStyleStandard : public TCollapsStyle {
public:
    TCollapsStyleStandard();

    QRect GetClientRect(const TCollapsePanel& panel) const override;
    void Paint(TCollapsePanel& panel, QPainter& painter, const QRegion& area) override;
    int GetCollapsePanelHeaderHeight(const TCollapsePanel& panel) const override;
    int GetCollapsePanelBottomSpace(const TCollapsePanel& panel) const override;
    QRect GetCollapsePanelHeaderRect(const TCollapsePanel& panel) const override;
    QString ClassName() const override { return QStringLiteral("TCollapsStyleStandard"); }

    TDropShadow& Shadow();
    const QString& FontName() const { return fFontName; }
    void SetFontName(const QString& value) { fFontName = value; }
    int FontSize() const { return fFontSize; }
    void SetFontSize(int value) { fFontSize = value; }
    static int ScaleFontSize(int AValue);

private:
    std::unique_ptr<TDropShadow> fShadow;
    QString fFontName;
    int fFontSize = 9;
};

// The style the holder starts with: the standard style under a name of its own that is
// not registered.
class TCollapsStyleInvert : public TCollapsStyleStandard {
public:
    QString ClassName() const override { return QStringLiteral("TCollapsStyleInvert"); }
};

// Style names (compared without regard to case) and the classes they make.
class TCollapsStyles {
public:
    using Factory = std::function<std::unique_ptr<TCollapsStyle>()>;
    // Nothing when the name is registered already.
    void Register(const QString& AName, const QString& AClassName, Factory factory, bool AsFirst);
    // Raises EListError "List index out of bounds (-1)" for a name that is not registered.
    std::unique_ptr<TCollapsStyle> CreateStyleObject(const QString& AName) const;
    // The name registered for a style class; empty when none.
    QString NameOfClass(const QString& className) const;
    std::vector<QString> Names() const;

private:
    struct Entry {
        QString name, className;
        Factory factory;
    };
    std::vector<Entry> fEntries;
};

}  // namespace vexa::ui
