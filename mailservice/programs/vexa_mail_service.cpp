// vexa_mail_service: the mail service's program (settings window, guardian registration,
// or the service "VEXA_MailService" in the foreground).
#include "mailservice/service/MailServiceProgram.h"
#include "mailservice/service/window/SettingsWindowMode.h"
#include "platform/service/ProgramArgs.h"

int main(int argc, char** argv) {
    vexa::platform::ProgramArgs::Set(argc, argv);
    return vexa::RunMailServiceProgram([&] { return vexa::RunSettingsWindowMode(argc, argv); });
}
