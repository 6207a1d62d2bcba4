#include "ui/graphics/SystemColors.h"

#include <QApplication>
#include <array>

namespace vexa::ui {
namespace {

// Red, green, blue of each system colour, by index.
constexpr std::array<std::uint32_t, 31> kDefaults{{
    0xC8C8C8,  // 0 scroll bar
    0x000000,  // 1 desktop
    0x99B4D1,  // 2 active caption
    0xBFCDDB,  // 3 inactive caption
    0xF0F0F0,  // 4 menu
    0xFFFFFF,  // 5 window
    0x646464,  // 6 window frame
    0x000000,  // 7 menu text
    0x000000,  // 8 window text
    0x000000,  // 9 caption text
    0xB4B4B4,  // 10 active border
    0xF4F7FC,  // 11 inactive border
    0xABABAB,  // 12 application work space
    0x0078D7,  // 13 highlight
    0xFFFFFF,  // 14 highlight text
    0xF0F0F0,  // 15 button face
    0xA0A0A0,  // 16 button shadow
    0x6D6D6D,  // 17 grey text
    0x000000,  // 18 button text
    0x000000,  // 19 inactive caption text
    0xFFFFFF,  // 20 button highlight
    0x696969,  // 21 3D dark shadow
    0xE3E3E3,  // 22 3D light
    0x000000,  // 23 info text
    0xFFFFE1,  // 24 info background
    0x000000,  // 25 (unused)
    0x0066CC,  // 26 hot light
    0xB9D1EA,  // 27 gradient active caption
    0xD7E4F2,  // 28 gradient inactive caption
    0x3399FF,  // 29 menu highlight
    0xF0F0F0,  // 30 menu bar
}};

QColor QtColor(TColor systemColor) { return ToQColor(ColorToRGB(systemColor)); }

}  // namespace

TColor SystemColorDefault(std::uint32_t index) {
    if (index >= kDefaults.size()) return clBlack;
    const std::uint32_t rgb = kDefaults[index];
    return RGB((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF);
}

QPalette SystemPalette() {
    QPalette palette;
    const struct {
        QPalette::ColorRole role;
        TColor color;
    } table[] = {
        {QPalette::Window, clBtnFace},         {QPalette::WindowText, clWindowText},
        {QPalette::Base, clWindow},            {QPalette::AlternateBase, cl3DLight},
        {QPalette::Text, clWindowText},        {QPalette::Button, clBtnFace},
        {QPalette::ButtonText, clBtnText},     {QPalette::Highlight, clHighlight},
        {QPalette::HighlightedText, clHighlightText}, {QPalette::ToolTipBase, clInfoBk},
        {QPalette::ToolTipText, clInfoText},   {QPalette::Light, clBtnHighlight},
        {QPalette::Midlight, cl3DLight},       {QPalette::Mid, clBtnShadow},
        {QPalette::Dark, clBtnShadow},         {QPalette::Shadow, cl3DDkShadow},
        {QPalette::Link, clHotLight},          {QPalette::PlaceholderText, clGrayText},
    };
    for (const auto& entry : table) palette.setColor(entry.role, QtColor(entry.color));
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        palette.setColor(QPalette::Disabled, role, QtColor(clGrayText));
    }
    return palette;
}

void ApplySystemPalette() {
    if (qobject_cast<QApplication*>(QCoreApplication::instance())) QApplication::setPalette(SystemPalette());
}

}  // namespace vexa::ui
