#pragma once
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/service/FileDescriptor.h"
#include "platform/service/ProcessSpawn.h"

namespace vexa::platform {

// Where a started service program's own output goes, so that a program that fails
// says why somewhere an administrator looks, and nobody has to drain a pipe for it:
// - stderr: the file <run folder>/output/<NAME>.stderr (name as the status file has
//   it), begun anew at each start, so its end is what the last run wrote; whoever
//   watches the service quotes that end when the program ends (StderrTail);
// - stdout: the journal, as a stream of its own with the service's name as identifier,
//   where the event log goes to the journal; else (VEXA_EVENTLOG_FILE set, or no
//   journal) the file <run folder>/output/<NAME>.stdout, also begun anew.
// Neither ever goes into the event-log file. A file that cannot be opened leaves that
// stream on /dev/null: a start never fails for want of its output.
class ServiceOutput {
public:
    // Opens both for a start of the service.
    static ServiceOutput Open(std::string_view serviceName);

    static std::filesystem::path Folder();
    static std::filesystem::path StderrPath(std::string_view serviceName);
    static std::filesystem::path StdoutPath(std::string_view serviceName);

    // The last lines of the service's stderr file, at most aMaxBytes: cut at a line
    // start where the file is longer (a single longer line is cut at a character),
    // without the final line break. Empty when the file is empty or missing.
    static std::string StderrTail(std::string_view serviceName, std::size_t aMaxBytes = 4096);

    // The descriptors for SpawnDetached; valid while this object lives.
    SpawnOutput ForSpawn() const { return {out_.get(), err_.get()}; }

private:
    FileDescriptor out_;
    FileDescriptor err_;
};

}  // namespace vexa::platform
