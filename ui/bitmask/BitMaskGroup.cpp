/*
 * Keeps a set of check boxes and one integer mask in step. Names decide how many boxes exist,
 * values are matched to them by index, and fButtons and fValues grow and shrink together in
 * UpdateButtons. A click goes through ButtonClick to SetBitmask, which stores the mask and signals
 * a change. fUpdating mutes the toggled signals caused by the code's own checking. Names and
 * values belong before the mask, because SetBitmask drops bits that no checked box covers.
 */
#include "ui/bitmask/BitMaskGroup.h"

#include <QEvent>
#include <QFontMetrics>
#include <QStyle>
#include <QStyleOptionGroupBox>

#include <algorithm>

namespace vexa::ui {

namespace {
// Resets the flag also when a step throws.
struct UpdatingScope {
    explicit UpdatingScope(bool& flag) : flag_(flag) { flag_ = true; }
    // Clears the flag instead of restoring its old value, so scopes must not nest: ButtonClick
    // closes its own before it calls SetBitmask.
    ~UpdatingScope() { flag_ = false; }
    bool& flag_;
};
}  // namespace

Tvx_BitMaskGroup::Tvx_BitMaskGroup(QWidget* parent) : QGroupBox(parent) {}

void Tvx_BitMaskGroup::SetColumns(int value) {
    value = std::clamp(value, 1, 16);
    if (value == fColumns) return;
    fColumns = value;
    ArrangeButtons();
    update();
}

void Tvx_BitMaskGroup::SetBitNames(const QStringList& value) {
    fBitNames = value;
    UpdateButtons();
}

void Tvx_BitMaskGroup::SetBitValues(const QStringList& value) {
    fBitValues = value;
    UpdateButtons();
}

void Tvx_BitMaskGroup::SetReadOnlyBitMask(std::int32_t value) {
    if (value == fReadOnlyBitMask) return;
    fReadOnlyBitMask = value;
    UpdateButtons();
}

void Tvx_BitMaskGroup::SetWordWrap(bool value) {
    if (value == fWordWrap) return;
    fWordWrap = value;
    UpdateButtons();
}

void Tvx_BitMaskGroup::SetCheckedBold(QCheckBox& box, bool checked) {
    QFont f = box.font();
    f.setBold(checked);
    box.setFont(f);
    box.setChecked(checked);
}

void Tvx_BitMaskGroup::UpdateButtons() {
    const int n = static_cast<int>(fBitNames.size());
    while (static_cast<int>(fButtons.size()) > n) {
        delete fButtons.back();  // a child of this group: deleting it detaches it
        fButtons.pop_back();
        fValues.pop_back();
    }
    while (static_cast<int>(fButtons.size()) < n) {
        auto* box = new QCheckBox(this);  // owned by the group
        // Boxes are added and removed only at the end, so the captured index stays right for a
        // box's whole life.
        const int index = static_cast<int>(fButtons.size());
        connect(box, &QCheckBox::toggled, this, [this, index] { ButtonClick(index); });
        fButtons.push_back(box);
        fValues.push_back(0);
    }
    for (int i = 0; i < n; ++i) {
        fButtons[i]->setText(fBitNames[i]);
        if (i < fBitValues.size()) {
            bool ok = false;
            // Reads decimal text only: "12" gives 12, while "0x10" fails and gives 0, a value that
            // is never checked.
            const int v = fBitValues[i].trimmed().toInt(&ok);
            fValues[i] = ok ? v : 0;
        }
    }
    UpdateEnabled();
    if (fBitmask >= 0) {
        UpdatingScope scope(fUpdating);
        for (int i = 0; i < n; ++i)
            SetCheckedBold(*fButtons[i], fValues[i] > 0 && (fValues[i] & fBitmask) == fValues[i]);
    }
    ArrangeButtons();
    update();
}

// With a read-only mask of 4, a box of value 6 is disabled (6 & 4 = 4) and one of value 3 stays
// enabled.
void Tvx_BitMaskGroup::UpdateEnabled() {
    for (std::size_t i = 0; i < fButtons.size(); ++i)
        fButtons[i]->setEnabled(isEnabled() && (fValues[i] & fReadOnlyBitMask) == 0);
}

QRect Tvx_BitMaskGroup::FrameContents() const {
    QStyleOptionGroupBox option;
    initStyleOption(&option);
    return style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxContents, this);
}

QSize Tvx_BitMaskGroup::minimumSizeHint() const {
    QSize size = QGroupBox::minimumSizeHint();
    const int n = static_cast<int>(fButtons.size());
    if (n == 0) return size;
    // The frame's own top (title) and bottom, plus one check box per row.
    const int rows = (n + fColumns - 1) / fColumns;
    const int frame = height() - FrameContents().height();
    int boxHeight = 0;
    for (const QCheckBox* box : fButtons) boxHeight = std::max(boxHeight, box->sizeHint().height());
    size.setHeight(std::max(size.height(), frame + rows * boxHeight));
    return size;
}

void Tvx_BitMaskGroup::ArrangeButtons() {
    const int n = static_cast<int>(fButtons.size());
    if (n == 0) return;
    // Rounds up: 5 boxes in 2 columns need 3 rows, so box 3 goes to column 3 / 3 = 1, row 3 % 3 =
    // 0.
    const int rows = (n + fColumns - 1) / fColumns;
    // The boxes lie inside the frame, under its title.
    const QRect inner = FrameContents();
    const int w = (inner.width() - 4) / fColumns;
    // A group too low for its boxes keeps them at height 0 rather than a negative one.
    const int rowHeight = std::max(0, inner.height() / rows);
    // Halves the pixels left by the division: 50 pixels in 3 rows give 16 each and 2 over, so the
    // boxes start 1 lower.
    const int top = inner.top() + std::max(0, inner.height() % rows) / 2;
    for (int k = 0; k < n; ++k) {
        QCheckBox& box = *fButtons[k];
        int left = inner.left() + (k / rows) * w + 4;
        // Mirrors the column: with an inner width of 204 and w = 100, offset 4 becomes 100 and 104
        // becomes 0.
        if (layoutDirection() == Qt::RightToLeft) left = inner.right() + 1 - (left - inner.left()) - w;
        box.setGeometry(left, (k % rows) * rowHeight + top, std::max(0, w), rowHeight);
        const bool shown = !box.text().trimmed().isEmpty();
        box.setVisible(shown);
        // No UpdatingScope is open here, so the toggled signal reaches ButtonClick, which takes
        // the hidden box's bits out of the mask.
        if (!shown && box.isChecked()) SetCheckedBold(box, false);
    }
}

// With boxes 1, 2 and 3 and a mask of 3, unchecking box 1 leaves mask 2: box 3 is unchecked as
// well, box 2 stays.
void Tvx_BitMaskGroup::ButtonClick(int index) {
    if (fUpdating) return;
    QCheckBox& box = *fButtons[index];
    const std::int32_t value = fValues[index];
    std::int32_t mask = fBitmask;
    if (box.isChecked())
        mask |= value;
    else
        mask &= ~value;  // bits 16..31 of other boxes stay
    {
        UpdatingScope scope(fUpdating);
        for (std::size_t i = 0; i < fButtons.size(); ++i)
            SetCheckedBold(*fButtons[i], fValues[i] > 0 && (fValues[i] & mask) == fValues[i]);
        QFont f = box.font();
        f.setBold(box.isChecked());
        box.setFont(f);
    }
    SetBitmask(mask);
}

// With boxes 1 and 6, a value of 5 checks only box 1, since 6 & 5 = 4 is not 6, and 1 is stored.
// The signal comes after the field is set, so a handler reads the new mask.
void Tvx_BitMaskGroup::SetBitmask(std::int32_t value) {
    if (value < 0) value = 0;
    std::int32_t mask = 0;
    {
        UpdatingScope scope(fUpdating);
        for (std::size_t i = 0; i < fButtons.size(); ++i) {
            // A box of value 0 would be checked by every mask: it is never checked.
            const bool on = fValues[i] > 0 && (fValues[i] & value) == fValues[i];
            SetCheckedBold(*fButtons[i], on);
            if (on) mask |= fValues[i];
        }
    }
    const bool changed = mask != fBitmask;
    fBitmask = mask;
    if (changed) emit BitmaskChanged(fBitmask);
}

void Tvx_BitMaskGroup::resizeEvent(QResizeEvent* event) {
    QGroupBox::resizeEvent(event);
    ArrangeButtons();
}

void Tvx_BitMaskGroup::changeEvent(QEvent* event) {
    QGroupBox::changeEvent(event);
    if (event->type() == QEvent::EnabledChange) UpdateEnabled();
    if (event->type() == QEvent::FontChange) ArrangeButtons();
}

}  // namespace vexa::ui
