#include "ui/inspector/InspectorDelegate.h"

#include <QLineEdit>
#include <QRegularExpressionValidator>

#include <limits>

#include "ui/inspector/PropertyInspector.h"

namespace vexa::ui {

TInspectorDelegate::TInspectorDelegate(TPropertyInspector& inspector)
    : QStyledItemDelegate(&inspector), inspector_(inspector) {}

namespace {
// The editor's text as it was opened.
constexpr const char* kOpenedText = "vx_openedText";

bool TypedRow(const TInspectorProperty* p) {
    using K = TInspectorProperty::Kind;
    return p && !p->readOnly && (p->kind == K::Text || p->kind == K::Integer || p->kind == K::Password);
}
}  // namespace

QWidget* TInspectorDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex& index) const {
    const TInspectorProperty* p = inspector_.PropertyOf(inspector_.itemFromIndex(index));
    if (index.column() != 1 || !TypedRow(p)) return nullptr;
    auto* edit = new QLineEdit(parent);  // owned by the view, which deletes it on close
    // The whole value, however long: the line editor's own limit (32,767) would cut a
    // value that was only opened and confirmed.
    edit->setMaxLength(std::numeric_limits<int>::max());
    edit->setFrame(false);
    if (p->kind == TInspectorProperty::Kind::Password) edit->setEchoMode(QLineEdit::Password);
    if (p->kind == TInspectorProperty::Kind::Integer)
        edit->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("-?[0-9]{0,19}")), edit));
    editor_ = edit;
    return edit;
}

void TInspectorDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const {
    const TInspectorProperty* p = inspector_.PropertyOf(inspector_.itemFromIndex(index));
    auto* edit = qobject_cast<QLineEdit*>(editor);
    if (!edit || !p || !p->getText) return;
    edit->setText(p->getText());
    edit->setProperty(kOpenedText, edit->text());
}

void TInspectorDelegate::setModelData(QWidget* editor, QAbstractItemModel*, const QModelIndex& index) const {
    auto* edit = qobject_cast<QLineEdit*>(editor);
    QTreeWidgetItem* item = inspector_.itemFromIndex(index);
    if (!edit || !item) return;
    // A text left as the editor showed it is no edit: nothing is written back, whatever
    // the editor may have made of the value when it took it.
    if (const QVariant opened = edit->property(kOpenedText); opened.isValid() && opened.toString() == edit->text())
        return;
    inspector_.EditRow(item, edit->text());
}

QSize TInspectorDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    QSize s = QStyledItemDelegate::sizeHint(option, index);
    s.setHeight(inspector_.ItemHeight());
    return s;
}

}  // namespace vexa::ui
