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
//
// The run folder is writable by the service group, so anything may lie where an output
// file belongs: nothing there is followed or waited on. The output folder is opened
// without following a link (a link or a file in its place keeps the output on
// /dev/null, it is never replaced); an output file is made anew with O_EXCL after
// whatever non-folder was there (a FIFO, a link, a file) is unlinked; a folder in its
// place is left alone and the stream goes to /dev/null. Each such case is warned about
// once in the event log under the service's name, and again only when something else
// has been put in the way.
class ServiceOutput {
public:
    // Opens both for a start of the service.
    static ServiceOutput Open(std::string_view serviceName);

    static std::filesystem::path Folder();
    static std::filesystem::path StderrPath(std::string_view serviceName);
    static std::filesystem::path StdoutPath(std::string_view serviceName);

    // What the service's stderr file holds at its end.
    struct StderrReading {
        // The last lines, at most aMaxBytes: cut at a line start where the file is
        // longer (a single longer line is cut at a character), without the final line
        // break. Empty when the file is empty or cannot be read.
        std::string tail;
        // Why the file holds no output of the service (the output folder is a link or
        // no folder, the file is missing or no regular file); empty when it does.
        std::string unkept;
    };
    static StderrReading ReadStderr(std::string_view serviceName, std::size_t aMaxBytes = 4096);
    static std::string StderrTail(std::string_view serviceName, std::size_t aMaxBytes = 4096) {
        return ReadStderr(serviceName, aMaxBytes).tail;
    }

    // The descriptors for SpawnDetached; valid while this object lives.
    SpawnOutput ForSpawn() const { return {out_.get(), err_.get()}; }

private:
    FileDescriptor out_;
    FileDescriptor err_;
};

}  // namespace vexa::platform
