#pragma once
#include <cstdint>

namespace vexa {

// The mail service's command numbers. 15108 to 15110 are unused and answered as unknown.
enum TMailServiceCommand : std::int64_t {
    cmdCheckConnection = 15100,
    cmdVersionInfo = 15101,
    cmdCheckInbox = 15102,
    cmdCheckOutbox = 15103,
    cmdBeginRestore = 15104,
    cmdEndRestore = 15105,
    cmdNewMailsAvailableForSent = 15106,
    cmdReceiveMails = 15107,
    cmdCheckConnectionSettings = 15111,
    cmdGetConnectionSettings = 15112,
    cmdDeleteConnectionSettings = 15113,
    cmdUpdateConnectionSettings = 15114,
    cmdGetCurrentState = 15115,
};

}  // namespace vexa
