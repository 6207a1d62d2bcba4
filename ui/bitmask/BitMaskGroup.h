#pragma once
#include <QCheckBox>
#include <QGroupBox>
#include <QStringList>

#include <cstdint>
#include <vector>

namespace vexa::ui {

// A group box that edits an integer bit mask with one check box per named bit. A box
// whose value holds several bits is checked whenever all of them are in the mask;
// checked boxes are bold; boxes sharing a bit with the read-only mask are disabled.
class Tvx_BitMaskGroup : public QGroupBox {
    Q_OBJECT
public:
    explicit Tvx_BitMaskGroup(QWidget* parent = nullptr);

    int Columns() const { return fColumns; }
    void SetColumns(int value);
    const QStringList& BitNames() const { return fBitNames; }
    void SetBitNames(const QStringList& value);
    const QStringList& BitValues() const { return fBitValues; }
    void SetBitValues(const QStringList& value);
    std::int32_t Bitmask() const { return fBitmask; }
    void SetBitmask(std::int32_t value);
    std::int32_t ReadOnlyBitMask() const { return fReadOnlyBitMask; }
    void SetReadOnlyBitMask(std::int32_t value);
    bool WordWrap() const { return fWordWrap; }
    void SetWordWrap(bool value);

    int ButtonCount() const { return static_cast<int>(fButtons.size()); }
    QCheckBox& Button(int index) const { return *fButtons.at(index); }
    std::int32_t ButtonValue(int index) const { return fValues.at(index); }

    // Lays the boxes out inside the frame in columns, top to bottom, then left to right.
    void ArrangeButtons();
    // As low as the frame with its title and one row of boxes per row allows.
    QSize minimumSizeHint() const override;

signals:
    void BitmaskChanged(std::int32_t value);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // The area inside the frame, under its title.
    QRect FrameContents() const;
    void UpdateButtons();
    void UpdateEnabled();
    void ButtonClick(int index);
    void SetCheckedBold(QCheckBox& box, bool checked);

    std::vector<QCheckBox*> fButtons;  // children of the group
    std::vector<std::int32_t> fValues;
    QStringList fBitNames;
    QStringList fBitValues;
    std::int32_t fBitmask = 0;
    int fColumns = 1;
    bool fUpdating = false;
    bool fWordWrap = false;
    std::int32_t fReadOnlyBitMask = 0;
};

}  // namespace vexa::ui
