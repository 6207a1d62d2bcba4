#include "mailservice/settings/RegularFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "framework/streams/FileStream.h"

namespace vexa {

namespace {

// What a path that is no regular file names, for the message.
std::string notRegularReason(mode_t aMode) {
    const char* kind = nullptr;
    if (S_ISDIR(aMode))
        kind = "a folder";
    else if (S_ISFIFO(aMode))
        kind = "a named pipe (FIFO)";
    else if (S_ISCHR(aMode))
        kind = "a character device";
    else if (S_ISBLK(aMode))
        kind = "a block device";
    else if (S_ISSOCK(aMode))
        kind = "a socket";
    if (kind == nullptr) return "It is not a regular file.";
    return std::string("It is ") + kind + ", not a regular file.";
}

std::string quoted(const std::string& aName) { return "\"" + aName + "\""; }

}  // namespace

platform::FileDescriptor OpenRegularFileToRead(const std::string& aFileName) {
    const auto fail = [&aFileName](const std::string& aReason) {
        throw EFOpenError("Cannot open file " + quoted(aFileName) + ". " + aReason);
    };
    // Looked at before it is opened: opening a device alone may already act on it.
    struct stat before {};
    if (::stat(aFileName.c_str(), &before) != 0) fail(std::strerror(errno));
    if (!S_ISREG(before.st_mode)) fail(notRegularReason(before.st_mode));
    // Non-blocking and checked again once open: something put in the file's place
    // meanwhile is neither waited for nor read.
    platform::FileDescriptor file(::open(aFileName.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!file.valid()) fail(std::strerror(errno));
    struct stat opened {};
    if (::fstat(file.get(), &opened) != 0) fail(std::strerror(errno));
    if (!S_ISREG(opened.st_mode)) fail(notRegularReason(opened.st_mode));
    return file;
}

platform::FileDescriptor CreateRegularFile(const std::string& aFileName) {
    const auto fail = [&aFileName](const std::string& aReason) {
        throw EFCreateError("Cannot create file " + quoted(aFileName) + ". " + aReason);
    };
    struct stat before {};
    if (::stat(aFileName.c_str(), &before) == 0 && !S_ISREG(before.st_mode)) fail(notRegularReason(before.st_mode));
    // Not emptied on opening: a FIFO or device put in the file's place meanwhile is
    // found below and left as it is (a FIFO without a reader fails at once).
    platform::FileDescriptor file(
        ::open(aFileName.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666));
    if (!file.valid()) {
        const int error = errno;
        struct stat now {};
        if (::stat(aFileName.c_str(), &now) == 0 && !S_ISREG(now.st_mode)) fail(notRegularReason(now.st_mode));
        fail(std::strerror(error));
    }
    struct stat opened {};
    if (::fstat(file.get(), &opened) != 0) fail(std::strerror(errno));
    if (!S_ISREG(opened.st_mode)) fail(notRegularReason(opened.st_mode));
    if (::ftruncate(file.get(), 0) != 0) fail(std::strerror(errno));
    return file;
}

}  // namespace vexa
