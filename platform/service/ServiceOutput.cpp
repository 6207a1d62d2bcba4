#include "platform/service/ServiceOutput.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include <systemd/sd-journal.h>

#include "platform/service/ServiceStatusFile.h"

namespace vexa::platform {

namespace {

// Group members (the administrators) may read what the services wrote; the umask of
// the starter narrows it further.
constexpr mode_t kOutputMode = 0660;

FileDescriptor openFresh(const std::filesystem::path& path) {
    return FileDescriptor(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, kOutputMode));
}

// The event log's own choice: the journal unless VEXA_EVENTLOG_FILE redirects it.
bool outputToJournal() {
    const char* file = std::getenv("VEXA_EVENTLOG_FILE");
    return file == nullptr || *file == '\0';
}

bool isContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

std::filesystem::path ServiceOutput::Folder() { return ServiceStatusFile::RunDir() / "output"; }

std::filesystem::path ServiceOutput::StderrPath(std::string_view serviceName) {
    return Folder() / (ServiceStatusFile::FileStem(serviceName) + ".stderr");
}

std::filesystem::path ServiceOutput::StdoutPath(std::string_view serviceName) {
    return Folder() / (ServiceStatusFile::FileStem(serviceName) + ".stdout");
}

ServiceOutput ServiceOutput::Open(std::string_view serviceName) {
    ServiceOutput output;
    std::error_code ec;
    std::filesystem::create_directories(Folder(), ec);
    output.err_ = openFresh(StderrPath(serviceName));
    if (outputToJournal()) {
        const std::string identifier(serviceName);
        const int stream = sd_journal_stream_fd(identifier.c_str(), LOG_INFO, 0);
        if (stream >= 0) {
            // The stream's socket is no business of any other program this process starts.
            ::fcntl(stream, F_SETFD, FD_CLOEXEC);
            output.out_.reset(stream);
        }
    }
    if (!output.out_.valid()) output.out_ = openFresh(StdoutPath(serviceName));
    return output;
}

std::string ServiceOutput::StderrTail(std::string_view serviceName, std::size_t aMaxBytes) {
    FileDescriptor fd(::open(StderrPath(serviceName).c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || st.st_size <= 0 || aMaxBytes == 0) return {};
    const auto size = static_cast<std::size_t>(st.st_size);
    // One byte before the tail is read as well: it tells whether the tail begins a line.
    const std::size_t start = size > aMaxBytes ? size - aMaxBytes - 1 : 0;
    std::string text(size - start, '\0');
    std::size_t got = 0;
    while (got < text.size()) {
        const ssize_t n = ::pread(fd.get(), text.data() + got, text.size() - got, static_cast<off_t>(start + got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    text.resize(got);
    if (start > 0 && !text.empty()) {
        const bool lineStart = text.front() == '\n';
        text.erase(0, 1);
        if (!lineStart) {
            const auto newline = text.find('\n');
            if (newline != std::string::npos && newline + 1 < text.size())
                text.erase(0, newline + 1);
            else  // one long line: cut at a character
                while (!text.empty() && isContinuationByte(text.front())) text.erase(0, 1);
        }
    }
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

}  // namespace vexa::platform
