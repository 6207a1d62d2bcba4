#pragma once
#include <cstdint>
#include <string>

namespace vexa {

class TIBCustomDataSet;

// The values of one receiving account, read from a row of the receive worker's account
// query. Server and proxy are trimmed (blanks and control characters); SSL when the
// encryption method is 0 or more; the SSL type of types 2 and 3 comes from the account
// type's "inbox_ssl_type", of every other type from the encryption method. Bad values
// raise EVexaMailServiceServiceException "Error: Empty or invalid value for the …
// parameter!".
struct TReceiveAccount {
    std::int64_t AccountKey = 0;
    std::int64_t DomainKey = 0;
    std::int32_t InboxType = 0;
    double DateRangeSince = 0;
    std::string StoredServer;  // as stored, for the log lines
    std::string Server;
    std::int32_t Port = 0;
    std::string UserName;
    std::string UserPassword;  // decoded
    std::string ProxyServer;
    std::int32_t ProxyPort = 0;
    std::string ProxyUserName;
    std::string ProxyPassword;  // decoded
    std::int32_t ProxyProtocol = 0;
    bool SSLConnection = false;
    std::int32_t SSLType = 0;
    std::int32_t Protocol = 0;
    std::int32_t AuthType = 0;
    std::string ParameterSet;
    std::string DomainProperties;
    std::string UIDLList;

    static TReceiveAccount Read(TIBCustomDataSet& aRow);
};

}  // namespace vexa
