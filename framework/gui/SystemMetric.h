#pragma once
#include <QPoint>
#include <cstdint>

namespace vexa::gui {

// A snapshot of the display metrics the windows size themselves by, taken once when the
// object is made. Without a display (no QGuiApplication, or no screen) every value is
// the platform's default at 96 pixels per inch, so service modes never need a display.
class TSystemMetric {
public:
    TSystemMetric();

    // 2 to the power of the screen's bits per pixel, clamped to what 32 bits hold
    // (a 32-bit display reads INT32_MAX: the shift by 32 is never done).
    std::int32_t ColorDepth() const { return fColorDepth; }
    std::int32_t MenuHeight() const { return fMenuHeight; }
    std::int32_t CaptionHeight() const { return fCaptionHeight; }
    QPoint Border() const { return fBorder; }
    QPoint Frame() const { return fFrame; }
    QPoint DlgFrame() const { return fDlgFrame; }
    QPoint Bitmap() const { return fBitmap; }
    QPoint HScroll() const { return fHScroll; }
    QPoint VScroll() const { return fVScroll; }
    QPoint Thumb() const { return fThumb; }
    QPoint FullScreen() const { return fFullScreen; }
    QPoint Min() const { return fMin; }
    QPoint MinTrack() const { return fMinTrack; }
    QPoint Cursor() const { return fCursor; }
    QPoint Icon() const { return fIcon; }
    QPoint DoubleClick() const { return fDoubleClick; }
    QPoint IconSpacing() const { return fIconSpacing; }

    // 1 << bits, clamped to INT32_MAX for 31 bits or more, 1 for 0 or fewer.
    static std::int32_t ColorDepthFromBits(int bits);

private:
    std::int32_t fColorDepth = 16777216;
    std::int32_t fMenuHeight = 20;
    std::int32_t fCaptionHeight = 23;
    QPoint fBorder{1, 1};
    QPoint fFrame{4, 4};
    QPoint fDlgFrame{3, 3};
    QPoint fBitmap{36, 22};
    QPoint fHScroll{17, 17};
    QPoint fVScroll{17, 17};
    QPoint fThumb{17, 17};
    QPoint fFullScreen{1024, 768};
    QPoint fMin{136, 39};
    QPoint fMinTrack{136, 39};
    QPoint fCursor{32, 32};
    QPoint fIcon{32, 32};
    QPoint fDoubleClick{4, 4};
    QPoint fIconSpacing{75, 75};
};

// The process's snapshot, taken on first use.
const TSystemMetric& SystemMetric();

}  // namespace vexa::gui
