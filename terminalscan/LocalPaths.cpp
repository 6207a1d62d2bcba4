#include "terminalscan/LocalPaths.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "framework/core/Exception.h"
#include "framework/process/Environment.h"
#include "platform/env/ExpandEnvironment.h"

namespace vexa {

std::string ExpandEnvVars(const std::string& Text) {
    std::string expanded = platform::expandEnvironmentStrings(Text);
    return expanded.empty() ? Text : expanded;
}

std::string MakeClientTempFileName(const std::string& AExtension) {
    const std::filesystem::path folder(EnvironmentTempPath());
    for (int attempt = 0; attempt < 100; ++attempt) {
        // A unique "TMP" file first, then its final name beside it: the final name is
        // never taken over from a file that exists already.
        std::string made = (folder / "TMPXXXXXX").string();
        const int fd = ::mkstemp(made.data());
        if (fd < 0)
            throw Exception("Cannot create a temporary file in " + folder.string() + ": " +
                            std::strerror(errno));
        ::close(fd);
        const std::string name =
            (folder / ("VEXA_TERM$" + std::filesystem::path(made).filename().string() + AExtension)).string();
        if (::renameat2(AT_FDCWD, made.c_str(), AT_FDCWD, name.c_str(), RENAME_NOREPLACE) == 0) return name;
        int error = errno;
        // A file system without that rename: a hard link refuses a taken name just as well.
        if ((error == EINVAL || error == ENOSYS) && ::link(made.c_str(), name.c_str()) == 0) {
            ::unlink(made.c_str());
            return name;
        }
        if (error == EINVAL || error == ENOSYS) error = errno;
        ::unlink(made.c_str());
        if (error != EEXIST)
            throw Exception("Cannot rename " + made + " to " + name + ": " + std::strerror(error));
    }
    throw Exception("Cannot create a temporary file in " + folder.string() + ": no free name");
}

}  // namespace vexa
