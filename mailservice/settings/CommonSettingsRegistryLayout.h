#pragma once
#include <mutex>
#include <string>
#include <string_view>

#include "platform/eventlog/EventLog.h"

namespace vexa::mailsettings {

// The mail service's branch of HKEY_LOCAL_MACHINE (absolute paths).
inline const std::string kMainKey = "\\Software\\VEXA Software\\MailService";
inline const std::string kCommonKey = kMainKey + "\\Common";
inline const std::string kConnectionsKey = kMainKey + "\\Connections";
inline constexpr std::string_view kRestPeriodsKey = "RestPeriods";
inline constexpr std::string_view kRestPeriodPrefix = "RestPeriod";
// Older connection keys ("Connection0", ...) are renamed to their GUID on load.
inline constexpr std::string_view kOldConnectionKeyPrefix = "Connection";

// "Common" values.
inline constexpr const char* kConnectionTimeout = "ConnectionTimeout";          // REG_DWORD
inline constexpr const char* kWorkingDirectory = "WorkingDirectory";            // REG_SZ
inline constexpr const char* kMainThreadIntervalMSec = "MainThreadIntervalMSec";  // REG_DWORD
inline constexpr const char* kCommonState = "State";                            // REG_QWORD
inline constexpr const char* kExtendedLogging = "ExtendedLogging";              // REG_DWORD 0/1
inline constexpr const char* kRemoteServicePort = "RemoteServicePort";          // REG_DWORD

// Values of a connection key (the default value holds the connection key text).
inline constexpr const char* kConnectionName = "ConnectionName";                  // REG_SZ
inline constexpr const char* kDatabaseName = "DatabaseName";                      // REG_SZ
inline constexpr const char* kServerName = "ServerName";                          // REG_SZ
inline constexpr const char* kAccessTokenA = "AccessTokenA";                      // REG_SZ
inline constexpr const char* kAccessTokenB = "AccessTokenB";                      // REG_SZ
inline constexpr const char* kAccessTokenC = "AccessTokenC";                      // REG_SZ
inline constexpr const char* kLastItemSent = "LastItemSent";                      // REG_QWORD
inline constexpr const char* kLockCount = "LockCount";                            // REG_DWORD
inline constexpr const char* kState = "State";                                    // REG_QWORD
inline constexpr const char* kSendIntervalMinutes = "SendIntervalMinutes";        // REG_QWORD
inline constexpr const char* kReceiveIntervalMinutes = "ReceiveIntervalMinutes";  // REG_QWORD
inline constexpr const char* kSendReconnectTimeoutSec = "SendReconnectTimeoutSec";  // REG_DWORD
inline constexpr const char* kBrokerServerName = "BrokerServerName";              // REG_SZ
inline constexpr const char* kBrokerServerPort = "BrokerServerPort";              // REG_DWORD

// Values of a "RestPeriod%d" key.
inline constexpr const char* kDays = "Days";    // REG_DWORD, low 8 bits
inline constexpr const char* kBegin = "Begin";  // REG_BINARY, the day fraction as 8-byte double
inline constexpr const char* kEnd = "End";      // REG_BINARY

// Event source of the mail service's entries.
inline constexpr std::string_view kEventSource = "VEXA_MailService";

// Load and save of all settings objects of this process run under this lock.
std::recursive_mutex& CommonSettingsLock();

inline void LogSettingsEvent(platform::EventType aType, const std::string& aText) {
    platform::EventLog::Write(kEventSource, aType, 0, 0, aText);
}

}  // namespace vexa::mailsettings
