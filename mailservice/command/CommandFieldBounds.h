#pragma once
#include <cstddef>
#include <string>

namespace vexa {

class IConnectionItem;

// The longest values the commands take from a peer before anything is registered or
// stored, so that a peer cannot make the settings (which every worker reads whole) as
// large as a frame. Values already stored beyond them still load and stay usable.
struct TCommandFieldBounds {
    // A database text of 15102 to 15107: a path cannot be longer.
    static constexpr std::size_t DatabaseName = 4096;
    // The connection fields of 15111 and 15114.
    static constexpr std::size_t DatabaseFileName = 4096;
    static constexpr std::size_t ServerName = 1024;
    static constexpr std::size_t BrokerServerName = 1024;
    static constexpr std::size_t ConnectionName = 1024;
    // Each of user name, password and role as stored (encoded).
    static constexpr std::size_t EncodedCredential = 4096;
    static constexpr std::size_t RestPeriods = 256;

    // Raises EVexaMailServiceServiceException naming the field when the database text is
    // longer than DatabaseName.
    static void CheckDatabaseName(const std::string& aDatabase);
    // Raises EVexaMailServiceServiceException naming the first field of aConnection beyond
    // its bound; a field equal to the one aStored holds passes, so a connection stored
    // before these bounds can still be updated. aStored may be null (a new connection).
    static void CheckConnection(const IConnectionItem& aConnection, const IConnectionItem* aStored);
    // Raises the refusal of a list of aCount rest periods.
    [[noreturn]] static void RefuseRestPeriods(std::size_t aCount);
};

}  // namespace vexa
