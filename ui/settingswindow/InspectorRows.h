#pragma once
#include <QWidget>

#include <vector>

#include "ui/inspector/InspectorProperty.h"
#include "ui/settingswindow/ConnectionInspectObject.h"
#include "ui/settingswindow/ExtendedSettingsInspectObject.h"

namespace vexa {

// The rows of the page "Allgemeine Einstellungen", in the order of the object's values.
std::vector<ui::TInspectorProperty> ExtendedSettingsRows(TExtendedSettingsInspectObject& aObject);
// The rows of one connection with the groups "EMailBroker" and "Database"; the rest
// periods row opens the period editor on aEditorParent.
std::vector<ui::TInspectorProperty> ConnectionRows(TConnectionInspectObject& aObject, QWidget* aEditorParent);

}  // namespace vexa
