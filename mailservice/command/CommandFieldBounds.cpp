/*
 * Measures the texts and the rest period list of a command against fixed bounds and raises on the
 * first one that is too long, with the field, its size and the bound in the message. An update
 * gets one exemption: a value already stored may be sent back even when it is beyond its bound.
 * The text checks meet in checkText, and each refusal is raised by tooLong.
 */
#include "mailservice/command/CommandFieldBounds.h"

#include "mailservice/core/Exceptions.h"
#include "mailservice/settings/ConnectionItem.h"

namespace vexa {

namespace {

[[noreturn]] void tooLong(const char* aField, std::size_t aSize, std::size_t aBound, const char* aUnit) {
    EVexaMailServiceServiceException::RaiseException("The %s has %d %s, more than the %d allowed!",
                                                     {aField, static_cast<std::int64_t>(aSize), aUnit,
                                                      static_cast<std::int64_t>(aBound)});
}

void checkText(const char* aField, const std::string& aValue, std::size_t aBound, const std::string* aStored) {
    // Sizes are bytes, not characters, and a text of exactly aBound bytes passes. A null aStored
    // means that nothing is exempt.
    if (aValue.size() <= aBound || (aStored && *aStored == aValue)) return;
    tooLong(aField, aValue.size(), aBound, "bytes");
}

}  // namespace

void TCommandFieldBounds::CheckDatabaseName(const std::string& aDatabase) {
    checkText("database name", aDatabase, DatabaseName, nullptr);
}

void TCommandFieldBounds::CheckConnection(const IConnectionItem& aConnection, const IConnectionItem* aStored) {
    const auto check = [&](const char* aField, std::string (IConnectionItem::*aGetter)() const, std::size_t aBound) {
        const std::string value = (aConnection.*aGetter)();
        // The stored value is fetched only for a text beyond its bound: a server name of 1024
        // bytes ends here, one of 1025 goes on and passes only if the stored name is the same
        // text.
        if (value.size() <= aBound) return;
        const std::string stored = aStored ? ((*aStored).*aGetter)() : std::string();
        checkText(aField, value, aBound, aStored ? &stored : nullptr);
    };
    check("database file name", &IConnectionItem::GetDatabaseFileName, DatabaseFileName);
    check("server name", &IConnectionItem::GetServerName, ServerName);
    check("broker server name", &IConnectionItem::GetBrokerServerName, BrokerServerName);
    check("connection name", &IConnectionItem::GetConnectionName, ConnectionName);
    check("user name (encoded)", &IConnectionItem::GetAccessTokenA, EncodedCredential);
    check("password (encoded)", &IConnectionItem::GetAccessTokenB, EncodedCredential);
    check("role (encoded)", &IConnectionItem::GetAccessTokenC, EncodedCredential);
    const int periods = aConnection.GetRestingPeriods().Count();
    // The -1 equals no count, so a new connection gets no exemption. Only counts are compared:
    // with 300 periods stored, an update with 300 passes and one with 301 is refused.
    const int stored = aStored ? aStored->GetRestingPeriods().Count() : -1;
    if (static_cast<std::size_t>(periods) > RestPeriods && periods != stored)
        RefuseRestPeriods(static_cast<std::size_t>(periods));
}

void TCommandFieldBounds::RefuseRestPeriods(std::size_t aCount) {
    tooLong("list of rest periods", aCount, RestPeriods, "periods");
}

}  // namespace vexa
