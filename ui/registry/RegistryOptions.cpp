/*
 * Builds the parts of registry paths that identify a control by the forms and frames around it.
 * The walk goes from the control's parent outwards and depends on class and object names, so
 * renaming either changes the path.
 */
#include "ui/registry/RegistryOptions.h"

#include <QMetaObject>
#include <QWidget>

#include "ui/ApplicationTitle.h"
#include "ui/layout/Frame.h"

namespace vexa::ui {

QString TVexaRegistryOptions::GetApplicationKey() { return ApplicationTitle(); }

QString TVexaRegistryOptions::ClassNameOf(const QWidget* widget) {
    QString name = QString::fromLatin1(widget->metaObject()->className());
    const int colon = name.lastIndexOf(QLatin1String("::"));
    return colon >= 0 ? name.mid(colon + 2) : name;
}

QString TVexaRegistryOptions::GetControlPath(const QWidget* AControl) {
    QString path;
    if (!AControl) return path;
    for (const QWidget* w = AControl->parentWidget(); w; w = w->parentWidget()) {
        // A frame names itself also when it is the top-most ancestor (a frame on no form).
        if (qobject_cast<const TCustomFrame*>(w)) {
            // Prepending puts outer levels first, although the walk meets the inner ones first.
            path.prepend(ClassNameOf(w) + '(' + w->objectName() + ")\\");
            continue;
        }
        if (w->isWindow()) {
            path.prepend(ClassNameOf(w) + '\\');
            break;
        }
    }
    return path;
}

}  // namespace vexa::ui
