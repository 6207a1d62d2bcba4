#pragma once
#include <QTreeWidget>

#include <functional>
#include <vector>

#include "ui/inspector/InspectorProperty.h"

namespace vexa::ui {

class TInspectorDelegate;

// A two-column name/value editor of a list of properties, shown in the order given.
// Groups expand to their members; Boolean rows are check boxes; password rows are
// masked in the list and in the edit; ellipsis rows open their editor through a
// button (or Enter, F2) and cannot be typed into. The current cell is always a value.
class TPropertyInspector : public QTreeWidget {
    Q_OBJECT
public:
    explicit TPropertyInspector(QWidget* parent = nullptr);
    ~TPropertyInspector() override;

    void SetProperties(std::vector<TInspectorProperty> properties);
    void Clear() { SetProperties({}); }

    // The name column takes this share of the width (0..1).
    void SetDivider(double fraction);
    void SetItemHeight(int pixels);
    int ItemHeight() const { return itemHeight_; }

    // Called with the message of a refused value (default: nothing is shown).
    void SetErrorHandler(std::function<void(const QString&)> handler) { onError_ = std::move(handler); }
    // Called after every accepted value change.
    void SetChangedHandler(std::function<void()> handler) { onChanged_ = std::move(handler); }

    // Finds a row by its path of names, e.g. {"Database", "Password"}; nullptr when missing.
    QTreeWidgetItem* Row(const QStringList& path) const;
    // What a row shows in its value column.
    QString DisplayText(const QStringList& path) const;
    // Applies an edit as typing it into the row would (returns false when refused).
    bool EditRow(const QStringList& path, const QString& value);
    bool EditRow(QTreeWidgetItem* item, const QString& value);
    bool SetChecked(const QStringList& path, bool value);
    // Presses the "..." button of an ellipsis row.
    void RunEllipsis(const QStringList& path);
    // Re-reads every value from its owner.
    void RefreshValues();

    // The in-place editor of the current row, finished and applied now.
    void CommitEdit();

    const TInspectorProperty* PropertyOf(const QTreeWidgetItem* item) const;

protected:
    void resizeEvent(QResizeEvent* event) override;
    // The keyboard edits the value column: F2, Enter and typing act on the value of the
    // current row, Enter and F2 open an ellipsis row's editor, Space toggles a check box.
    void keyPressEvent(QKeyEvent* event) override;
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;

private:
    friend class TInspectorDelegate;
    void AddRows(QTreeWidgetItem* parent, const std::vector<TInspectorProperty>& props);
    void ShowValue(QTreeWidgetItem* item);
    bool Apply(QTreeWidgetItem* item, const std::function<void()>& change);
    void OnItemChanged(QTreeWidgetItem* item, int column);
    void ApplyDivider();
    void AddEllipsisButton(QTreeWidgetItem* item);

    std::vector<TInspectorProperty> properties_;
    double divider_ = 0.4;
    int itemHeight_ = 17;
    bool filling_ = false;
    TInspectorDelegate* delegate_ = nullptr;
    std::function<void(const QString&)> onError_;
    std::function<void()> onChanged_;
};

}  // namespace vexa::ui
