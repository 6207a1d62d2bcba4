/*
 * Small float helpers and two in-place filters for 8-bit RGB images. Both filters turn the
 * caller's image into RGB888, which drops an alpha channel, and leave it untouched if it is null
 * or the strength is not positive. Neither reads pixels it has already overwritten: blur passes
 * through a float buffer, sharpen through a copy.
 */
#include "ui/graphics/BitmapFilters.h"

#include <algorithm>
#include <cmath>

namespace vexa::ui {

float Clamp01(float Value) { return Value > 1.0f ? 1.0f : (Value < 0.0f ? 0.0f : Value); }

unsigned char RoundToByte(float Value) {
    // Ties go to the even number in the default rounding mode: 2.5 gives 2, 3.5 gives 4.
    const float r = std::nearbyint(Value);
    return static_cast<unsigned char>(std::clamp(r, 0.0f, 255.0f));
}

std::vector<float> BlurKernel(float Radius) {
    const float t = Radius + 1.0f;
    int n = static_cast<int>(std::floor(t));
    // For a whole t the outermost weight would be 0, so it is dropped. Radius 1 gives t = 2 and
    // weights 1, 2, 1, normalised to 0.25, 0.5, 0.25; radius 1.5 keeps n = 2.
    if (t == std::floor(t)) --n;
    std::vector<float> weights;
    float sum = 0;
    for (int i = -n; i <= n; ++i) {
        weights.push_back(t - static_cast<float>(std::abs(i)));
        sum += weights.back();
    }
    for (float& w : weights) w /= sum;
    return weights;
}

void BlurBitmap(QImage& Bitmap, float Radius) {
    if (Radius <= 0 || Bitmap.isNull()) return;
    if (Bitmap.format() != QImage::Format_RGB888) Bitmap = Bitmap.convertToFormat(QImage::Format_RGB888);
    // Limits the kernel to 199 weights (n = 99).
    Radius = std::min(Radius, 99.0f);
    const std::vector<float> kernel = BlurKernel(Radius);
    const int n = static_cast<int>(kernel.size() / 2);
    const int w = Bitmap.width(), h = Bitmap.height();
    std::vector<float> buffer(static_cast<std::size_t>(w) * h * 3);
    for (int y = 0; y < h; ++y) {
        const uchar* line = Bitmap.constScanLine(y);
        for (int x = 0; x < w; ++x) {
            for (int c = 0; c < 3; ++c) {
                float sum = 0;
                for (int i = -n; i <= n; ++i) {
                    // Beyond the border the edge pixel is repeated, so the weights still add up to
                    // 1 and edges do not darken.
                    const int sx = std::clamp(x + i, 0, w - 1);
                    sum += line[sx * 3 + c] * kernel[static_cast<std::size_t>(i + n)];
                    sum = std::clamp(sum, 0.0f, 255.0f);
                }
                buffer[(static_cast<std::size_t>(y) * w + x) * 3 + c] = sum;
            }
        }
    }
    // The second pass blurs the row results down the columns, and rounds only here, so no
    // precision is lost between passes.
    for (int y = 0; y < h; ++y) {
        uchar* line = Bitmap.scanLine(y);
        for (int x = 0; x < w; ++x) {
            for (int c = 0; c < 3; ++c) {
                float sum = 0;
                for (int i = -n; i <= n; ++i) {
                    const int sy = std::clamp(y + i, 0, h - 1);
                    sum += buffer[(static_cast<std::size_t>(sy) * w + x) * 3 + c] * kernel[static_cast<std::size_t>(i + n)];
                }
                line[x * 3 + c] = RoundToByte(sum);
            }
        }
    }
}

void SharpenBitmap(QImage& Bitmap, int Amount) {
    if (Amount <= 0 || Bitmap.isNull()) return;
    if (Bitmap.format() != QImage::Format_RGB888) Bitmap = Bitmap.convertToFormat(QImage::Format_RGB888);
    const QImage source = Bitmap.copy();
    const int w = source.width(), h = source.height();
    // The four diagonal neighbours each weigh -Amount, so all weights add up to 192 and flat areas
    // stay unchanged. Amount 48, pixel 100, corners 80: (100 * 384 - 48 * 320) / 192 = 120.
    const int centre = 4 * Amount + 192;
    for (int y = 0; y < h; ++y) {
        uchar* out = Bitmap.scanLine(y);
        const uchar* here = source.constScanLine(y);
        const uchar* above = y > 0 ? source.constScanLine(y - 1) : nullptr;
        const uchar* below = y < h - 1 ? source.constScanLine(y + 1) : nullptr;
        for (int x = 0; x < w; ++x) {
            for (int c = 0; c < 3; ++c) {
                const int self = here[x * 3 + c];
                auto at = [&](const uchar* row, int sx) {
                    // A corner outside the image counts as the pixel itself, which keeps that
                    // balance at the borders.
                    if (!row || sx < 0 || sx >= w) return self;
                    return static_cast<int>(row[sx * 3 + c]);
                };
                const int corners = at(above, x - 1) + at(above, x + 1) + at(below, x - 1) + at(below, x + 1);
                const int sum = self * centre - Amount * corners;
                out[x * 3 + c] = static_cast<uchar>(std::clamp(sum / 192, 0, 255));
            }
        }
    }
}

}  // namespace vexa::ui
