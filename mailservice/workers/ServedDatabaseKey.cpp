#include "mailservice/workers/ServedDatabaseKey.h"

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
        return plainPath(file);
    }
    std::string server = name.substr(0, colon);
    std::transform(server.begin(), server.end(), server.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
    return server + ":" + plainPath(withoutOuterBlanks(name.substr(colon + 1)));
}

}  // namespace vexa
