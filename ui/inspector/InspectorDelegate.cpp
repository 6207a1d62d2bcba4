#include "ui/inspector/InspectorDelegate.h"

#include <QLineEdit>
#include <QRegularExpressionValidator>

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
    auto* edit = new QLineEdit(parent);  // owned by the view, which deletes it on close
    edit->setFrame(false);
    if (p->kind == TInspectorProperty::Kind::Password) edit->setEchoMode(QLineEdit::Password);
    if (p->kind == TInspectorProperty::Kind::Integer)
        edit->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("-?[0-9]{0,19}")), edit));
    editor_ = edit;
    return edit;
}

void TInspectorDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const {
    const TInspectorProperty* p = inspector_.PropertyOf(inspector_.itemFromIndex(index));
    if (auto* edit = qobject_cast<QLineEdit*>(editor); edit && p && p->getText) edit->setText(p->getText());
}

void TInspectorDelegate::setModelData(QWidget* editor, QAbstractItemModel*, const QModelIndex& index) const {
    auto* edit = qobject_cast<QLineEdit*>(editor);
    QTreeWidgetItem* item = inspector_.itemFromIndex(index);
    if (!edit || !item) return;
    inspector_.EditRow(item, edit->text());
}

QSize TInspectorDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    QSize s = QStyledItemDelegate::sizeHint(option, index);
    s.setHeight(inspector_.ItemHeight());
    return s;
}

}  // namespace vexa::ui
