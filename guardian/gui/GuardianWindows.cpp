#include "guardian/gui/GuardianWindows.h"

#include <QApplication>

#include "guardian/gui/HelpForm.h"
#include "guardian/gui/OverviewForm.h"

namespace vexa {

namespace {

template <class TForm>
int runWindow() {
    int argc = 1;
    char program[] = "vexaservicesguardian";
    char* argv[] = {program, nullptr};
    QApplication app(argc, argv);
    TForm form;
    form.show();
    return app.exec() == 0 ? 0 : 1;
}

}  // namespace

int ShowGuardianHelpWindow() { return runWindow<TVEXAVezerudeVuzazuvo_HelpForm>(); }

int ShowGuardianOverviewWindow() { return runWindow<TVEXA_VezerudeVuzazuvo_OverviewForm>(); }

}  // namespace vexa
