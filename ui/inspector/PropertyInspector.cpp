#include "ui/inspector/PropertyInspector.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QResizeEvent>
#include <QToolButton>

#include <exception>

#include "ui/dialogs/BoundedText.h"
#include "ui/inspector/InspectorDelegate.h"

namespace vexa::ui {

namespace {
constexpr int PropertyRole = Qt::UserRole + 1;
// Characters of a value the row shows; more than its column ever holds.
constexpr int kShownValueChars = 1024;
using Kind = TInspectorProperty::Kind;
}  // namespace

TPropertyInspector::TPropertyInspector(QWidget* parent) : QTreeWidget(parent) {
    setColumnCount(2);
    header()->hide();
    header()->setStretchLastSection(true);
    setRootIsDecorated(true);
    setUniformRowHeights(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::SelectedClicked |
                    QAbstractItemView::EditKeyPressed | QAbstractItemView::AnyKeyPressed);
    delegate_ = new TInspectorDelegate(*this);  // child of this view
    setItemDelegate(delegate_);
    connect(this, &QTreeWidget::itemChanged, this, &TPropertyInspector::OnItemChanged);
    // Whichever cell of a row is double-clicked, the value is what gets edited.
    connect(this, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item, int column) {
        if (column == 0 && (item->flags() & Qt::ItemIsEditable)) editItem(item, 1);
    });
}

TPropertyInspector::~TPropertyInspector() = default;

void TPropertyInspector::SetProperties(std::vector<TInspectorProperty> properties) {
    filling_ = true;
    clear();
    properties_ = std::move(properties);
    AddRows(nullptr, properties_);
    filling_ = false;
}

void TPropertyInspector::AddRows(QTreeWidgetItem* parent, const std::vector<TInspectorProperty>& props) {
    for (const TInspectorProperty& p : props) {
        auto* item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(this);  // owned by the tree
        item->setText(0, p.name);
        item->setData(0, PropertyRole, QVariant::fromValue(reinterpret_cast<quintptr>(&p)));
        Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
        if (!p.readOnly && (p.kind == Kind::Text || p.kind == Kind::Integer || p.kind == Kind::Password))
            flags |= Qt::ItemIsEditable;
        if (p.kind == Kind::Boolean && !p.readOnly) flags |= Qt::ItemIsUserCheckable;
        item->setFlags(flags);
        // Writable values are bold; members of a group sit on a slightly darker ground.
        if (!p.readOnly && p.kind != Kind::Group)
            for (int column : {0, 1}) {
                QFont f = font();
                f.setBold(true);
                item->setFont(column, f);
            }
        if (parent)
            for (int column : {0, 1}) item->setBackground(column, palette().color(QPalette::Base).darker(104));
        if (p.kind == Kind::Group) {
            QFont f = item->font(0);
            f.setBold(true);
            item->setFont(0, f);
            AddRows(item, p.children);
            item->setExpanded(true);
        }
        ShowValue(item);
        if (p.kind == Kind::Ellipsis) AddEllipsisButton(item);
    }
}

void TPropertyInspector::AddEllipsisButton(QTreeWidgetItem* item) {
    auto* host = new QWidget;  // handed to the tree below
    // The row's own text lies under this widget; fill the background so only the label shows.
    host->setAutoFillBackground(true);
    QPalette colours = host->palette();
    const QBrush rowBackground = item->background(1);
    colours.setColor(QPalette::Window, rowBackground.style() == Qt::NoBrush ? palette().color(QPalette::Base)
                                                                            : rowBackground.color());
    host->setPalette(colours);
    auto* layout = new QHBoxLayout(host);
    layout->setContentsMargins(2, 0, 0, 0);
    layout->setSpacing(0);
    auto* text = new QLabel(item->text(1), host);
    text->setObjectName(QStringLiteral("value"));
    text->setFont(item->font(1));  // a writable value is bold here as on every other row
    auto* button = new QToolButton(host);
    button->setText(QStringLiteral("..."));
    // The keyboard opens the editor from the row (Enter, F2); Tab leaves the inspector.
    button->setFocusPolicy(Qt::NoFocus);
    button->setFixedSize(itemHeight_, itemHeight_);
    layout->addWidget(text, 1);
    layout->addWidget(button);
    const TInspectorProperty* p = PropertyOf(item);
    button->setEnabled(!p->readOnly && p->edit);
    connect(button, &QToolButton::clicked, this, [this, item] {
        const TInspectorProperty* prop = PropertyOf(item);
        Apply(item, [prop] { prop->edit(); });
    });
    setItemWidget(item, 1, host);
}

const TInspectorProperty* TPropertyInspector::PropertyOf(const QTreeWidgetItem* item) const {
    if (!item) return nullptr;
    return reinterpret_cast<const TInspectorProperty*>(item->data(0, PropertyRole).value<quintptr>());
}

void TPropertyInspector::ShowValue(QTreeWidgetItem* item) {
    const TInspectorProperty* p = PropertyOf(item);
    if (!p) return;
    const bool was = filling_;
    filling_ = true;
    switch (p->kind) {
        case Kind::Group: break;
        case Kind::Boolean: {
            const bool on = p->getBool && p->getBool();
            item->setCheckState(1, on ? Qt::Checked : Qt::Unchecked);
            item->setText(1, on ? QStringLiteral("True") : QStringLiteral("False"));
            break;
        }
        // Values may come from a file or a broker: shown on one line and bounded (the
        // editor gets the whole value).
        // Only the shown part is masked: a star for every character of a long value would
        // be as long as the value.
        case Kind::Password:
            item->setText(1, OneLineShownText(
                                 MaskedPassword(p->getText ? p->getText().left(kShownValueChars + 1) : QString()),
                                 kShownValueChars));
            break;
        default: item->setText(1, OneLineShownText(p->getText ? p->getText() : QString(), kShownValueChars)); break;
    }
    if (p->readOnly && p->kind != Kind::Group) item->setForeground(1, palette().brush(QPalette::Disabled, QPalette::Text));
    if (QWidget* w = itemWidget(item, 1))
        if (auto* label = w->findChild<QLabel*>(QStringLiteral("value"))) label->setText(item->text(1));
    filling_ = was;
}

bool TPropertyInspector::Apply(QTreeWidgetItem* item, const std::function<void()>& change) {
    bool ok = true;
    try {
        change();
    } catch (const std::exception& e) {
        ok = false;
        if (onError_) onError_(QString::fromUtf8(e.what()));
    }
    // Owners may adjust a value (clamp it) or refuse it: show what they hold now.
    ShowValue(item);
    if (ok && onChanged_) onChanged_();
    return ok;
}

void TPropertyInspector::OnItemChanged(QTreeWidgetItem* item, int column) {
    if (filling_ || column != 1) return;
    const TInspectorProperty* p = PropertyOf(item);
    if (!p || p->kind != Kind::Boolean || p->readOnly || !p->setBool) return;
    const bool on = item->checkState(1) == Qt::Checked;
    if (p->getBool && p->getBool() == on) return;
    Apply(item, [p, on] { p->setBool(on); });
}

QTreeWidgetItem* TPropertyInspector::Row(const QStringList& path) const {
    QTreeWidgetItem* found = nullptr;
    for (const QString& name : path) {
        QTreeWidgetItem* next = nullptr;
        const int n = found ? found->childCount() : topLevelItemCount();
        for (int i = 0; i < n && !next; ++i) {
            QTreeWidgetItem* c = found ? found->child(i) : topLevelItem(i);
            if (c->text(0) == name) next = c;
        }
        if (!next) return nullptr;
        found = next;
    }
    return found;
}

QString TPropertyInspector::DisplayText(const QStringList& path) const {
    const QTreeWidgetItem* item = Row(path);
    return item ? item->text(1) : QString();
}

bool TPropertyInspector::EditRow(const QStringList& path, const QString& value) { return EditRow(Row(path), value); }

bool TPropertyInspector::EditRow(QTreeWidgetItem* item, const QString& value) {
    const TInspectorProperty* p = PropertyOf(item);
    if (!p || p->readOnly || !p->setText) return false;
    if (p->getText && p->getText() == value) return true;
    return Apply(item, [p, &value] { p->setText(value); });
}

bool TPropertyInspector::SetChecked(const QStringList& path, bool value) {
    QTreeWidgetItem* item = Row(path);
    const TInspectorProperty* p = PropertyOf(item);
    if (!p || p->kind != Kind::Boolean || p->readOnly) return false;
    item->setCheckState(1, value ? Qt::Checked : Qt::Unchecked);
    return p->getBool() == value;
}

void TPropertyInspector::RunEllipsis(const QStringList& path) {
    QTreeWidgetItem* item = Row(path);
    const TInspectorProperty* p = PropertyOf(item);
    if (p && p->kind == Kind::Ellipsis && !p->readOnly && p->edit) Apply(item, [p] { p->edit(); });
}

void TPropertyInspector::RefreshValues() {
    QTreeWidgetItemIterator it(this);
    for (; *it; ++it) ShowValue(*it);
}

void TPropertyInspector::CommitEdit() {
    if (QWidget* editor = delegate_->OpenEditor()) {
        commitData(editor);
        closeEditor(editor, QAbstractItemDelegate::NoHint);
    }
}

void TPropertyInspector::SetDivider(double fraction) {
    divider_ = fraction;
    ApplyDivider();
}

void TPropertyInspector::SetItemHeight(int pixels) {
    itemHeight_ = pixels;
    doItemsLayout();
}

void TPropertyInspector::resizeEvent(QResizeEvent* event) {
    QTreeWidget::resizeEvent(event);
    ApplyDivider();
}

void TPropertyInspector::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
    // A row made current by the keyboard, a click on its name or the focus is current
    // with its value, so the edit keys reach the value.
    if (current.isValid() && current.column() != 1) {
        selectionModel()->setCurrentIndex(current.sibling(current.row(), 1), QItemSelectionModel::NoUpdate);
        return;
    }
    QTreeWidget::currentChanged(current, previous);
}

void TPropertyInspector::keyPressEvent(QKeyEvent* event) {
    QTreeWidgetItem* item = currentItem();
    const TInspectorProperty* p = PropertyOf(item);
    const bool editKey = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_F2;
    if (p && editKey && state() != QAbstractItemView::EditingState && event->modifiers() == Qt::NoModifier) {
        if (p->kind == Kind::Ellipsis) {
            if (!p->readOnly && p->edit) Apply(item, [p] { p->edit(); });
            event->accept();
            return;
        }
        if (item->flags() & Qt::ItemIsEditable) {
            editItem(item, 1);
            event->accept();
            return;
        }
    }
    // The view copies a row as it shows it: a value cut and on one line, a password as
    // stars. A typed row's copy carries the value itself, as its editor's does, and a
    // password's nothing.
    const bool typed = p && (p->kind == Kind::Text || p->kind == Kind::Integer || p->kind == Kind::Password);
    if (typed && event->matches(QKeySequence::Copy) && state() != QAbstractItemView::EditingState) {
        if (p->kind != Kind::Password && p->getText) QGuiApplication::clipboard()->setText(p->getText());
        event->accept();
        return;
    }
    QTreeWidget::keyPressEvent(event);
}

void TPropertyInspector::ApplyDivider() { setColumnWidth(0, static_cast<int>(viewport()->width() * divider_)); }

}  // namespace vexa::ui
