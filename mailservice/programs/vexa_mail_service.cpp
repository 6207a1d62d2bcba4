// vexa_mail_service: the mail service's program (settings window, guardian registration,
// or the service "VEXA_MailService" in the foreground).
#include "mailservice/service/MailServiceProgram.h"
#include "mailservice/service/window/SettingsWindowMode.h"
#include "platform/service/ProgramArgs.h"

#include <malloc.h>

int main(int argc, char** argv) {
    // Every worker thread reads the whole settings branch again and again; with an
    // allocator arena per thread each arena keeps its own high-water mark of those
    // readings, and the service grew with workers x settings size. Four arenas keep that
    // to a few copies (60 connections with 4 KiB names: about 19 MB instead of 100 MB).
    mallopt(M_ARENA_MAX, 4);
    vexa::platform::ProgramArgs::Set(argc, argv);
    return vexa::RunMailServiceProgram([&] { return vexa::RunSettingsWindowMode(argc, argv); });
}
