#include "mailservice/mail/MessageFiles.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <utility>

#include "framework/core/Guid.h"
#include "platform/service/FileDescriptor.h"

namespace vexa {

namespace fs = std::filesystem;

std::string SystemTempFolder() {
    std::string dir;
    for (const char* name : {"TMP", "TEMP", "TMPDIR"}) {
        const char* v = std::getenv(name);
        if (v && *v) {
            dir = v;
            break;
        }
    }
    if (dir.empty()) dir = "/tmp";
    if (dir.size() > 259) dir.resize(259);
    if (dir.back() != '/') dir += '/';
    return dir;
}

TEATempFile::TEATempFile() : TEATempFile(std::string()) {}

TEATempFile::TEATempFile(const std::string& aWorkingDir) : workingDir_(aWorkingDir) {
    std::error_code ec;
    if (workingDir_.empty() || !fs::is_directory(workingDir_, ec)) workingDir_ = SystemTempFolder();
    std::string dir = workingDir_;
    if (dir.back() != '/') dir += '/';
    tempFileName_ = dir + vexa::NewGuidText() + ".log";
}

TEATempFile::~TEATempFile() {
    SetObserve(false);
    fileStream_.reset();
    std::error_code ec;
    fs::remove(tempFileName_, ec);
}

std::fstream& TEATempFile::GetFileStream() {
    if (!fileStream_) {
        // Mail and logs are private: create the file with mode 0600 before the stream opens it.
        const int fd = ::open(tempFileName_.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0)
            throw EFCreateError("Cannot create file \"" + tempFileName_ + "\". " + std::strerror(errno));
        ::close(fd);
        auto stream = std::make_unique<std::fstream>(tempFileName_, std::ios::in | std::ios::out | std::ios::binary);
        if (!*stream) throw EFCreateError("Cannot create file \"" + tempFileName_ + "\".");
        fileStream_ = std::move(stream);
    }
    return *fileStream_;
}

void TEATempFile::CloseFileStream() { fileStream_.reset(); }

void TEATempFile::Rewrite(const std::string& aContent) {
    if (!rewriteFd_.valid()) {
        rewriteFd_.reset(::open(tempFileName_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
        if (!rewriteFd_.valid())
            throw EFCreateError("Cannot create file \"" + tempFileName_ + "\". " + std::strerror(errno));
    }
    // Written over and then cut: a file cut to nothing and written anew would be written
    // out to the disk at once by ext4 when closed, costing milliseconds per message.
    errno = ENOSPC;  // what a write that takes nothing means
    if (::lseek(rewriteFd_.get(), 0, SEEK_SET) != 0 ||
        !platform::WriteAll(rewriteFd_.get(), aContent.data(), aContent.size()) ||
        ::ftruncate(rewriteFd_.get(), static_cast<off_t>(aContent.size())) != 0)
        throw EFCreateError("Cannot write file \"" + tempFileName_ + "\". " + std::strerror(errno));
}

void TEATempFile::ClearLogFile() {
    CloseFileStream();
    // A new empty file (mode 0600) is renamed into the log's place rather than the log
    // truncated: the components open the log by name for each send, so they see the same,
    // and ext4 writes a file out at once when it is closed after a truncation to zero, which
    // would cost milliseconds for every message sent.
    std::string fresh = tempFileName_ + ".XXXXXX";
    const int fd = ::mkostemp(fresh.data(), O_CLOEXEC);
    if (fd < 0) throw EFCreateError("Cannot create file \"" + fresh + "\". " + std::strerror(errno));
    ::close(fd);
    if (::rename(fresh.c_str(), tempFileName_.c_str()) != 0) {
        const int error = errno;
        ::unlink(fresh.c_str());
        throw EFCreateError("Cannot replace file \"" + tempFileName_ + "\". " + std::strerror(error));
    }
}

std::string TEATempFile::ReadContent() const {
    std::uint64_t offset = 0;
    return ReadContentFrom(offset);
}

std::string TEATempFile::ReadContentFrom(std::uint64_t& aOffset) const {
    const platform::FileDescriptor file(::open(tempFileName_.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file.valid()) return {};
    const int fd = file.get();
    std::string out;
    char chunk[65536];
    for (;;) {
        const ssize_t n = ::pread(fd, chunk, sizeof chunk, static_cast<off_t>(aOffset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        out.append(chunk, static_cast<std::size_t>(n));
        aOffset += static_cast<std::uint64_t>(n);
    }
    return out;
}

void TEATempFile::SetObserve(bool value) {
    if (value == observe_) return;
    observe_ = value;
    if (value) {
        observer_ = std::make_unique<TFileObserverThread>(tempFileName_);
        observer_->SetOnFileChanged([this] { DoFileChanged(); });
        observer_->Start();
    } else if (observer_) {
        observer_->Terminate();
        observer_->WaitFor();
        observer_.reset();
    }
}

void TEATempFile::DoFileChanged() {
    if (fileChangedAction_) fileChangedAction_(*this);
    if (onFileChanged_) onFileChanged_(*this);
}

TFileObserverThread::TFileObserverThread(std::string aFileToObserve) : observedFileName_(std::move(aFileToObserve)) {}

TFileObserverThread::~TFileObserverThread() {
    Terminate();
    WaitFor();
}

namespace {
// The file's size; 0 when it does not exist. `exists` tells which.
std::int64_t fileSize(const std::string& name, bool& exists) {
    struct stat st {};
    exists = ::stat(name.c_str(), &st) == 0;
    return exists ? static_cast<std::int64_t>(st.st_size) : 0;
}
}  // namespace

void TFileObserverThread::Start() {
    if (thread_.joinable()) return;
    // The size to compare with is taken here, before the thread runs: a change made
    // after Start returned is reported however late the thread gets going.
    bool exists = false;
    const std::int64_t stamp = fileSize(observedFileName_, exists);
    thread_ = std::thread([this, stamp] { Execute(stamp); });
}

void TFileObserverThread::WaitFor() {
    if (thread_.joinable()) thread_.join();
}

void TFileObserverThread::Execute(std::int64_t stamp) {
    try {
        const std::string folder = fs::path(observedFileName_).parent_path().string();
        bool exists = false;
        // Closed when the loop ends, also after an error.
        struct Notification {
            int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
            ~Notification() {
                if (fd >= 0) ::close(fd);
            }
        } notification;
        const int fd = notification.fd;
        // Writes, and the file going away (which ends the observer).
        constexpr std::uint32_t events = IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_DELETE | IN_MOVED_FROM;
        const int wd = fd >= 0 ? ::inotify_add_watch(fd, folder.c_str(), events) : -1;
        // The first pass looks without waiting for an event: a change made before the
        // watch was in place sends none (a file not made yet is no file gone).
        bool first = true;
        while (!terminated_) {
            const bool look = std::exchange(first, false);
            bool fired = false;
            if (look && wd >= 0) {
                const std::int64_t size = fileSize(observedFileName_, exists);
                if (exists && size != stamp) {
                    stamp = size;
                    if (onFileChanged_) onFileChanged_();
                }
            }
            if (wd >= 0) {
                pollfd p{fd, POLLIN, 0};
                if (::poll(&p, 1, 100) > 0) {
                    char buf[4096];
                    while (::read(fd, buf, sizeof buf) > 0) fired = true;
                }
            } else {
                // No notification on the folder (e.g. it vanished): poll the size instead.
                ::usleep(100000);
                fired = true;
            }
            if (!fired) continue;
            const std::int64_t size = fileSize(observedFileName_, exists);
            if (!exists) {
                terminated_ = true;
            } else if (size != stamp) {
                stamp = size;
                if (onFileChanged_) onFileChanged_();
            }
        }
    } catch (...) {
        // An observer never takes the process down; it simply stops reporting.
    }
    finished_ = true;
}

}  // namespace vexa
