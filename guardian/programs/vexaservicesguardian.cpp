// The services guardian program: keeps the registered services running, or, with a
// switch, stops or starts itself, switches services on or off, or opens its windows.
#include "guardian/gui/GuardianWindows.h"
#include "guardian/gui/HelpForm.h"
#include "guardian/program/GuardianProgram.h"
#include "platform/service/ProgramArgs.h"

int main(int argc, char** argv) {
    vexa::platform::ProgramArgs::Set(argc, argv);
    return vexa::RunGuardianProgram({vexa::ShowGuardianHelpWindow, vexa::ShowGuardianOverviewWindow,
                                     [] { return vexa::TVEXAVezerudeVuzazuvo_HelpForm::HelpText().toStdString(); }});
}
