#pragma once
#include <QString>
#include <functional>
#include <memory>
#include <vector>

#include "ui/graphics/Color.h"
#include "ui/graphics/ImageList.h"
#include "ui/html/HtmlText.h"
#include "ui/layout/AlignPanel.h"
#include "ui/scaling/Scaler.h"

class QPainter;

namespace vexa::ui {

enum class TAutoSizeLabelDrawOption { dmNone, dmImage, dmHighLight, dmHighLightAndColor };

// A panel that shows a caption and an optional description in the mini-HTML markup,
// word-wrapped to its width, and sets its own height to what the text needs. On its
// left an image of an image list or a highlight bar; the background can be tinted with
// the highlight colour. All its sizes follow the label scaler.
class TAutoSizeLabel : public AlignPanel {
    Q_OBJECT
public:
    using DrawBackgroundEvent = std::function<void(TAutoSizeLabel* Sender, QPainter& Canvas, bool& DefaultDraw)>;

    explicit TAutoSizeLabel(QWidget* parent = nullptr);
    ~TAutoSizeLabel() override;

    QString Caption() const { return fCaption; }
    void SetCaption(const QString& value);
    QString Description() const { return fDescription; }
    void SetDescription(const QString& value);
    int DescriptionSpace() const { return fDescriptionSpace; }
    void SetDescriptionSpace(int value);
    TAutoSizeLabelDrawOption DrawOption() const { return fDrawOption; }
    void SetDrawOption(TAutoSizeLabelDrawOption value);
    TColor HighLightColor() const { return fHighLightColor; }
    void SetHighLightColor(TColor value);
    int HighLightWidth() const { return fHighLightWidth; }
    void SetHighLightWidth(int value);
    const TImageList* Images() const { return fImages; }
    void SetImages(const TImageList* value);
    int ImageIndex() const { return fImageIndex; }
    void SetImageIndex(int value);
    int ImageSpace() const { return fImageSpace; }
    void SetImageSpace(int value);
    TAlignment Alignment() const { return fAlignment; }
    void SetAlignment(TAlignment value);
    int LabelBorderWidth() const { return fBorderWidth; }
    void SetLabelBorderWidth(int value);
    bool AutoHeight() const { return fAutoHeight; }
    void SetAutoHeight(bool value);
    // The label is never auto-sized by the layout: its height is its own business.
    bool LabelAutoSize() const { return false; }
    void SetOnDrawBackground(DrawBackgroundEvent e);
    TColor LabelColor() const { return fColor; }
    void SetLabelColor(TColor value);
    TColor Color() const override { return fColor; }

    // Client is turned into top; left, right and client leave the height to the parent.
    void SetAlign(TAlign value) override;

    // The content rectangle in client coordinates (measured text, image, indents).
    QRect CalcContentRect(bool AForce);
    // Fits the height to the content (AutoHeight, docked top/bottom or free).
    void AdjustHeight(bool AForce);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void AfterPlaced() override;

private:
    bool HasImage() const;
    THtmlFont ScaledFont() const;
    int S(int value) const;
    TColor HighLightRGB() const;

    TAutoSizeLabelDrawOption fDrawOption = TAutoSizeLabelDrawOption::dmImage;
    const TImageList* fImages = nullptr;
    int fImageIndex = -1;
    int fImageSpace = 5;
    TColor fHighLightColor = clDefault;
    int fHighLightWidth = 6;
    TAlignment fAlignment = TAlignment::taLeftJustify;
    int fBorderWidth = 3;
    bool fInternalResize = false;
    bool fAutoHeight = true;
    QString fCaption;
    QString fDescription;
    int fDescriptionSpace = 3;
    DrawBackgroundEvent fOnDrawBackground;
    TColor fColor = clBtnFace;
};

// The labels of a window process and their scaler: made with the first label.
struct TAutoSizeLabelModule {
    TAutoSizeLabelModule();
    ~TAutoSizeLabelModule();
    std::unique_ptr<Tvx_ControlScaler> scaler;
    std::vector<TAutoSizeLabel*> labels;
};
TAutoSizeLabelModule& AutoSizeLabelModule();
void ShutdownAutoSizeLabelModule();
// The label scaler, or the main scaler when the module is not started.
Tvx_ScalerWork& AutoSizeLabelScaler();

inline constexpr const char* kAutoSizeLabelScalerValue = "{DD5602F9-0055-4247-8C0A-E92D0EB1A487}";
inline constexpr TColor kDefaultHighLight = 0x0000A0FF;

}  // namespace vexa::ui
