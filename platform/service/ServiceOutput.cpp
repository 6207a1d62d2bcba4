#include "platform/service/ServiceOutput.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <systemd/sd-journal.h>

#include "platform/eventlog/EventLog.h"
#include "platform/service/FirstNotice.h"
#include "platform/service/ServiceStatusFile.h"

namespace vexa::platform {

namespace {

// Group members (the administrators) may read what the services wrote; the umask of
// the starter narrows it further.
constexpr mode_t kOutputMode = 0660;

std::string errnoText(int err) { return std::strerror(err); }

// Why the output folder could not be opened as a folder of its own.
std::string folderProblem(const std::filesystem::path& folder, int err) {
    struct stat st {};
    if (::lstat(folder.c_str(), &st) == 0) {
        if (S_ISLNK(st.st_mode)) return folder.string() + " is a link";
        if (!S_ISDIR(st.st_mode)) return folder.string() + " is not a folder";
    }
    return folder.string() + ": " + errnoText(err);
}

// The output folder, never through a link: a link planted there could send the output
// (written with the starter's rights) anywhere.
FileDescriptor openFolder(bool create, std::string& problem) {
    const auto folder = ServiceOutput::Folder();
    if (create) {
        std::error_code ec;
        std::filesystem::create_directories(folder.parent_path(), ec);
        ::mkdir(folder.c_str(), 0777);  // the umask and the run folder's set-group bit decide
    }
    FileDescriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid()) problem = folderProblem(folder, errno);
    return fd;
}

// A new, empty output file in the folder. Whatever non-folder lies at its name (an old
// output file, a FIFO that would block the open, a link that would redirect it) is
// unlinked first; O_EXCL|O_NOFOLLOW makes sure the file opened is the one made here.
// A folder there is never removed.
FileDescriptor openFresh(int folder, const std::string& name, const std::filesystem::path& path,
                         std::string& problem) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        FileDescriptor fd(::openat(folder, name.c_str(),
                                   O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_APPEND | O_CLOEXEC, kOutputMode));
        if (fd.valid()) return fd;
        if (errno != EEXIST) break;
        // Without AT_REMOVEDIR a folder is refused (EISDIR), so only a non-folder goes.
        if (::unlinkat(folder, name.c_str(), 0) == 0 || errno == ENOENT) continue;
        if (errno == EISDIR) {
            problem = path.string() + " is a folder";
            return {};
        }
        break;
    }
    if (problem.empty()) problem = path.string() + ": " + errnoText(errno ? errno : EEXIST);
    return {};
}

void warnUnkept(std::string_view serviceName, const char* stream, const std::filesystem::path& path,
                const std::string& problem) {
    struct stat st {};
    std::string key = std::string(serviceName) + '\n' + stream + '\n' + problem;
    if (::lstat(path.c_str(), &st) == 0)
        key += '\n' + std::to_string(st.st_dev) + ':' + std::to_string(st.st_ino);
    if (!FirstNoticeOf(key)) return;
    const std::string text =
        "The " + std::string(stream) + " of " + std::string(serviceName) + " goes to /dev/null: " + problem;
    EventLog::Write(serviceName, EventType::Warning, 0, 0, text);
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
    std::string folderFailure;
    const FileDescriptor folder = openFolder(true, folderFailure);
    const std::string stem = ServiceStatusFile::FileStem(serviceName);
    auto openStream = [&](const char* stream, const std::string& ext, const std::filesystem::path& path) {
        std::string problem = folderFailure;
        FileDescriptor fd;
        if (folder.valid()) fd = openFresh(folder.get(), stem + ext, path, problem);
        if (!fd.valid()) warnUnkept(serviceName, stream, folder.valid() ? path : Folder(), problem);
        return fd;
    };
    output.err_ = openStream("stderr", ".stderr", StderrPath(serviceName));
    if (outputToJournal()) {
        const std::string identifier(serviceName);
        const int stream = sd_journal_stream_fd(identifier.c_str(), LOG_INFO, 0);
        if (stream >= 0) {
            // The stream's socket is no business of any other program this process starts.
            ::fcntl(stream, F_SETFD, FD_CLOEXEC);
            output.out_.reset(stream);
        }
    }
    if (!output.out_.valid()) output.out_ = openStream("stdout", ".stdout", StdoutPath(serviceName));
    return output;
}

ServiceOutput::StderrReading ServiceOutput::ReadStderr(std::string_view serviceName, std::size_t aMaxBytes) {
    StderrReading reading;
    // Opened as the start made it: nothing at its place is followed or waited on.
    FileDescriptor folder = openFolder(false, reading.unkept);
    if (!folder.valid()) return reading;
    const auto path = StderrPath(serviceName);
    const std::string name = path.filename().string();
    FileDescriptor fd(::openat(folder.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    if (!fd.valid()) {
        const int err = errno;
        if (::fstatat(folder.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode))
            reading.unkept = path.string() + " is a folder";
        else
            reading.unkept = path.string() + (err == ELOOP ? std::string(" is a link") : ": " + errnoText(err));
        return reading;
    }
    if (::fstat(fd.get(), &st) != 0) {
        reading.unkept = path.string() + ": " + errnoText(errno);
        return reading;
    }
    if (!S_ISREG(st.st_mode)) {
        reading.unkept = path.string() + (S_ISDIR(st.st_mode) ? " is a folder" : " is not a regular file");
        return reading;
    }
    if (st.st_size <= 0 || aMaxBytes == 0) return reading;
    std::string& text = reading.tail;
    const auto size = static_cast<std::size_t>(st.st_size);
    // One byte before the tail is read as well: it tells whether the tail begins a line.
    const std::size_t start = size > aMaxBytes ? size - aMaxBytes - 1 : 0;
    text.assign(size - start, '\0');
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
    return reading;
}

}  // namespace vexa::platform
