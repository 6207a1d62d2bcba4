#pragma once
#include <cstdint>
#include <string>

namespace vexa {

class TIBCustomDataSet;

// The values of one sending account, read from a row of the send worker's account query.
// Raises EVexaMailServiceServiceException "Error: Empty or invalid value for the …
// parameter!" for an empty server and for a protocol, auth mode or (types 2 and 3)
// connect type that the account type's parameters do not name. The connect type of
// other types is the account's encryption method.
struct TSendAccount {
    std::int64_t AccountKey = 0;
    std::int64_t DomainKey = 0;
    std::int32_t OutboxType = 0;
    std::int32_t MaxMailsPerSession = 0;
    std::int32_t MinutesBeforeNewSession = 0;
    std::string Server;  // as stored, not trimmed
    std::int32_t Port = 0;
    std::string UserName;
    std::string UserPassword;  // decoded
    std::string ProxyServer;
    std::int32_t ProxyPort = 0;
    std::string ProxyUser;
    std::string ProxyPassword;  // decoded
    std::int32_t ProxyProtocol = 0;
    std::string SenderAddress;
    std::string SenderName;
    std::int32_t Protocol = 0;
    std::int32_t AuthType = 0;
    std::int32_t ConnectType = 0;
    std::string ParameterSet;
    std::string DomainProperties;

    static TSendAccount Read(TIBCustomDataSet& aRow);
};

}  // namespace vexa
