#pragma once
#include <QPointer>
#include <QStyledItemDelegate>

namespace vexa::ui {

class TPropertyInspector;

// The in-place editors of the value column: a line edit (masked for passwords, digits
// only for numbers, a long value elided) that hands the edited value to the row's owner.
class TInspectorDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit TInspectorDelegate(TPropertyInspector& inspector);

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    QWidget* OpenEditor() const { return editor_; }

private:
    TPropertyInspector& inspector_;
    mutable QPointer<QWidget> editor_;
};

}  // namespace vexa::ui
