/*
 * Builds the log entry for a service program that ended by itself, joining how it ended with what
 * its stderr file holds.
 */
#include "guardian/threads/GuardianServiceEnd.h"

#include "platform/service/ServiceOutput.h"

namespace vexa {

TGuardianServiceEnd TGuardianServiceEnd::Of(const std::string& aServiceName,
                                             const std::optional<platform::ExitStatus>& aExit) {
    // Type begins as Error and stays so for a signal, a nonzero code or an unknown exit; code 0
    // alone lowers it to Warning.
    TGuardianServiceEnd entry;
    // A clean exit is still worth a look (the service was meant to run), but no failure.
    if (aExit && !aExit->signaled && aExit->code == 0) entry.Type = platform::EventType::Warning;
    entry.Text = aServiceName +
                 (aExit ? " ended with " + aExit->Describe()
                        : std::string(" ended; its exit code is unknown (started before this guardian run)"));
    const auto stderrFile = platform::ServiceOutput::ReadStderr(aServiceName, StderrTailBytes);
    const std::string file = platform::ServiceOutput::StderrPath(aServiceName).string();
    // Tested before the tail, since an empty tail would otherwise be told as a program that wrote
    // nothing.
    if (!stderrFile.unkept.empty())
        entry.Text += "; its output could not be kept (" + stderrFile.unkept + ")";
    else if (stderrFile.tail.empty())
        entry.Text += "; it wrote nothing to stderr (" + file + ")";
    else
        entry.Text += "; its last output on stderr (" + file + "):\r\n" + stderrFile.tail;
    return entry;
}

}  // namespace vexa
