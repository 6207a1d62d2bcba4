#include "guardian/gui/GuardianWindows.h"

#include <QApplication>
#include <memory>

#include "guardian/gui/GuardianRunOnce.h"
#include "guardian/gui/HelpForm.h"
#include "guardian/gui/OverviewForm.h"
#include "ui/core/WindowLayer.h"

namespace vexa {

namespace {

// The window under its guard: a second start brings the open window forward and ends.
template <class TGuard, class TForm>
int runWindow() {
    int argc = 1;
    char program[] = "vexaservicesguardian";
    char* argv[] = {program, nullptr};
    QApplication app(argc, argv);
    ui::TWindowLayer layer;
    TGuard guard;
    return guard.RunWindow([] { return std::make_unique<TForm>(); }) == 0 ? 0 : 1;
}

}  // namespace

int ShowGuardianHelpWindow() { return runWindow<TVEXAVezerudeVuzazuvo_HelpRunOnce, TVEXAVezerudeVuzazuvo_HelpForm>(); }

int ShowGuardianOverviewWindow() {
    return runWindow<TVEXAVezerudeVuzazuvo_UIRunOnce, TVEXA_VezerudeVuzazuvo_OverviewForm>();
}

}  // namespace vexa
