#include "ui/inspector/InspectorDelegate.h"

#include <QRegularExpressionValidator>

#include "ui/inspector/InspectorLineEdit.h"
#include "ui/inspector/PropertyInspector.h"

namespace vexa::ui {

TInspectorDelegate::TInspectorDelegate(TPropertyInspector& inspector)
    : QStyledItemDelegate(&inspector), inspector_(inspector) {}

namespace {
bool TypedRow(const TInspectorProperty* p) {
    using K = TInspectorProperty::Kind;
    return p && !p->readOnly && (p->kind == K::Text || p->kind == K::Integer || p->kind == K::Password);
}
}  // namespace

QWidget* TInspectorDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex& index) const {
    const TInspectorProperty* p = inspector_.PropertyOf(inspector_.itemFromIndex(index));
    if (index.column() != 1 || !TypedRow(p)) return nullptr;
    // Owned by the view, which deletes it on close.
    auto* edit = new TInspectorLineEdit(p->kind == TInspectorProperty::Kind::Password, parent);
    if (p->kind == TInspectorProperty::Kind::Integer)
        edit->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("-?[0-9]{0,19}")), edit));
    editor_ = edit;
    return edit;
}

void TInspectorDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const {
    const TInspectorProperty* p = inspector_.PropertyOf(inspector_.itemFromIndex(index));
    auto* edit = qobject_cast<TInspectorLineEdit*>(editor);
    if (!edit || !p || !p->getText) return;
    edit->Open(p->getText());
}

void TInspectorDelegate::setModelData(QWidget* editor, QAbstractItemModel*, const QModelIndex& index) const {
    auto* edit = qobject_cast<TInspectorLineEdit*>(editor);
    QTreeWidgetItem* item = inspector_.itemFromIndex(index);
    if (!edit || !item) return;
    // A value left as the editor showed it is no edit: nothing is written back, whatever
    // the editor may have made of the value when it took it. An elided value is never
    // written: the editor hands over the whole value it holds.
    if (!edit->Changed()) return;
    inspector_.EditRow(item, edit->Value());
}

QSize TInspectorDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    QSize s = QStyledItemDelegate::sizeHint(option, index);
    s.setHeight(inspector_.ItemHeight());
    return s;
}

}  // namespace vexa::ui
