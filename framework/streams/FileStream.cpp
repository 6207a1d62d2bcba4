#include "framework/streams/FileStream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "framework/process/Environment.h"
#include "framework/process/TempFiles.h"

namespace vexa {

namespace {

std::string quoted(const std::string& name) {
    return "\"" + name + "\"";
}

}  // namespace

TFileStream::TFileStream(const std::string& fileName, TFileMode mode, unsigned permissions)
    : fileName_(fileName) {
    int flags = O_CLOEXEC;
    switch (mode) {
        case TFileMode::fmCreate:
            flags |= O_RDWR | O_CREAT | O_TRUNC;
            break;
        case TFileMode::fmOpenRead:
            flags |= O_RDONLY;
            break;
        case TFileMode::fmOpenWrite:
            flags |= O_WRONLY;
            break;
        case TFileMode::fmOpenReadWrite:
            flags |= O_RDWR;
            break;
    }
    fd_ = ::open(fileName.c_str(), flags, static_cast<mode_t>(permissions));
    if (fd_ < 0) {
        const std::string reason = std::strerror(errno);
        if (mode == TFileMode::fmCreate)
            throw EFCreateError("Cannot create file " + quoted(fileName) + ". " + reason);
        throw EFOpenError("Cannot open file " + quoted(fileName) + ". " + reason);
    }
}

TFileStream::~TFileStream() {
    Close();
}

void TFileStream::Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

std::int64_t TFileStream::Read(void* buffer, std::int64_t count) {
    std::int64_t done = 0;
    auto* p = static_cast<char*>(buffer);
    while (done < count) {
        const ssize_t n = ::read(fd_, p + done, static_cast<std::size_t>(count - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += n;
    }
    return done;
}

std::int64_t TFileStream::Write(const void* buffer, std::int64_t count) {
    std::int64_t done = 0;
    const auto* p = static_cast<const char*>(buffer);
    while (done < count) {
        const ssize_t n = ::write(fd_, p + done, static_cast<std::size_t>(count - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += n;
    }
    return done;
}

std::int64_t TFileStream::Seek(std::int64_t offset, TSeekOrigin origin) {
    const int whence = origin == TSeekOrigin::soBeginning ? SEEK_SET
                       : origin == TSeekOrigin::soCurrent ? SEEK_CUR
                                                          : SEEK_END;
    const off_t pos = ::lseek(fd_, static_cast<off_t>(offset), whence);
    if (pos < 0) throw EStreamError("Invalid stream position: " + std::string(std::strerror(errno)));
    return pos;
}

void TFileStream::SetSize(std::int64_t newSize) {
    const std::int64_t pos = Position();
    if (::ftruncate(fd_, static_cast<off_t>(newSize)) != 0)
        throw EStreamError("Cannot change the size of " + quoted(fileName_) + ". " + std::strerror(errno));
    if (pos > newSize) SetPosition(newSize);
}

TFileStreamDelete::~TFileStreamDelete() {
    const std::string name = FileName();
    Close();
    ::unlink(name.c_str());
}

std::string TFileStreamTemp::NormalizeExtension(const std::string& Extension) {
    std::string ext = TrimBlanks(Extension);
    if (ext.empty() || ext == ".") return ".vexatmp";
    if (ext.front() != '.') ext.insert(ext.begin(), '.');
    return ext;
}

namespace {

// A temporary file that cannot be made fails like the file stream itself would.
std::string newTempFile(const std::string& extension) {
    try {
        return CreateTempFile(extension, false, false);
    } catch (const EStreamError&) {
        throw;
    } catch (const std::exception& e) {
        throw EFCreateError(e.what());
    }
}

}  // namespace

TFileStreamTemp::TFileStreamTemp(const std::string& Extension)
    : TFileStreamDelete(newTempFile(NormalizeExtension(Extension)), TFileMode::fmCreate) {}

}  // namespace vexa
