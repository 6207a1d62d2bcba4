#pragma once
#include <QString>

class QWidget;

namespace vexa::ui {

// A frame: a reusable group of controls placed on forms (its class and object name
// appear in the registry paths of the controls inside it).
class TCustomFrame;

// The pieces of the per-user registry paths under "Software\VEXA Software\".
class TVexaRegistryOptions {
public:
    // The application's title at the time of the call.
    static QString GetApplicationKey();
    // The control's forms and frames, outermost first: "TFormMain\TFrameA(Frame1)\";
    // a form (a top-level window) ends the walk; empty without a parent.
    static QString GetControlPath(const QWidget* AControl);
    // The class name the paths use (without namespace).
    static QString ClassNameOf(const QWidget* widget);
};

}  // namespace vexa::ui
