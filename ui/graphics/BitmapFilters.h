#pragma once
#include <QImage>
#include <vector>

namespace vexa::ui {

// 24-bit bitmaps here are QImage::Format_RGB888; the filters convert to it.

// The weights of the blur kernel for a radius (normalised to a sum of 1):
// radius 1 gives 1, 2, 1 over 4; radius 0.5 gives 0.5, 1.5, 0.5 over 2.5.
std::vector<float> BlurKernel(float Radius);
// Blurs in place (a row pass, then a column pass); radius 0 or below does nothing,
// above 99 counts as 99.
void BlurBitmap(QImage& Bitmap, float Radius);
// Sharpens in place with the 3×3 kernel (corners -Amount, centre 4·Amount + 192, over
// 192); neighbours outside the picture are the centre pixel. Amount 0 or below: nothing.
void SharpenBitmap(QImage& Bitmap, int Amount);

// Clamp01: 0..1; RoundToByte: rounded (halves to even) and limited to 0..255.
float Clamp01(float Value);
unsigned char RoundToByte(float Value);

}  // namespace vexa::ui
