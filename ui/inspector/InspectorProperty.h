#pragma once
#include <QString>

#include <functional>
#include <vector>

namespace vexa::ui {

// One row of a property inspector: how it shows and how an edit reaches its owner.
// The owner's setter may throw to refuse a value; the inspector then shows the message
// and keeps the old value.
struct TInspectorProperty {
    enum class Kind { Text, Integer, Boolean, Password, Ellipsis, Group };

    QString name;
    Kind kind = Kind::Text;
    bool readOnly = false;
    std::function<QString()> getText;              // Text, Integer, Password, Ellipsis (display)
    std::function<void(const QString&)> setText;  // Text, Integer, Password
    std::function<bool()> getBool;                 // Boolean
    std::function<void(bool)> setBool;             // Boolean
    std::function<void()> edit;                    // Ellipsis: the action of the "..." button
    std::vector<TInspectorProperty> children;      // Group

    static TInspectorProperty Group(QString name, std::vector<TInspectorProperty> children) {
        TInspectorProperty p;
        p.name = std::move(name);
        p.kind = Kind::Group;
        p.readOnly = true;
        p.children = std::move(children);
        return p;
    }
};

// Password rows show one "*" for every character of the value; nothing for an empty one.
QString MaskedPassword(const QString& value);

}  // namespace vexa::ui
