#include "mailservice/workers/ServedDatabaseKey.h"

#include <arpa/inet.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "framework/db/IBDatabase.h"

namespace vexa {

namespace {

// Blanks only: the client keeps a tab or a line break as part of the name.
std::string withoutOuterBlanks(const std::string& aText) {
    const auto begin = aText.find_first_not_of(' ');
    if (begin == std::string::npos) return {};
    return aText.substr(begin, aText.find_last_not_of(' ') - begin + 1);
}

std::string plainPath(const std::filesystem::path& aPath) {
    return aPath.lexically_normal().string();
}

// A file of this machine: the path the attach ends at, links and ".." taken as the system
// takes them ("/d/link/../app.fdb" is a file in the folder above the link's target, not
// "/d/app.fdb"). Of a file not there (yet), the folders that are there are resolved and
// the rest is taken plainly: the key stays when the file appears, or is put back by a
// restore, in a folder that does not change.
std::string openedPath(const std::filesystem::path& aPath) {
    std::error_code error;
    const auto resolved = std::filesystem::weakly_canonical(aPath, error);
    return error ? plainPath(aPath) : plainPath(resolved);
}

// A server of this machine by its address: the name's host part (a port after "/" or a
// bracketed IPv6 address as the client reads them) is "localhost", 127.x.x.x or ::1. A
// name the resolver would have to look up (another name of this host) is not seen
// through.
bool loopbackServer(const std::string& aServer) {
    std::string host = aServer.substr(0, aServer.find('/'));
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    if (host == "localhost" || host == "::1") return true;
    in_addr address{};
    return ::inet_pton(AF_INET, host.c_str(), &address) == 1 && (ntohl(address.s_addr) >> 24) == 127;
}

}  // namespace

std::string ServedDatabaseKey(const std::string& aServerName, const std::string& aDatabaseFile) {
    if (withoutOuterBlanks(aDatabaseFile).empty()) return {};
    const std::string name = withoutOuterBlanks(TIBDatabase::DatabaseNameFor(aServerName, aDatabaseFile));
    // "host:path", "host/port:path" and "[v6 address]/port:path" go to a server; a name
    // without a colon, or with one at its start, is a file of this machine.
    const std::size_t close = name.front() == '[' ? name.find(']') : std::string::npos;
    const std::size_t colon = name.find(':', close == std::string::npos ? 0 : close);
    if (colon == std::string::npos || colon == 0) {
        std::filesystem::path file(name);
        if (file.is_relative()) {
            std::error_code error;
            const auto folder = std::filesystem::current_path(error);
            if (!error) file = folder / file;
        }
        return openedPath(file);
    }
    std::string server = name.substr(0, colon);
    std::transform(server.begin(), server.end(), server.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
    const std::string file = withoutOuterBlanks(name.substr(colon + 1));
    // A relative path is the server's to resolve, from its own working folder.
    const bool here = loopbackServer(server) && std::filesystem::path(file).is_absolute();
    return server + ":" + (here ? openedPath(file) : plainPath(file));
}

}  // namespace vexa
