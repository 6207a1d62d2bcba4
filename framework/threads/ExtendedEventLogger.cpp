#include "framework/threads/ExtendedEventLogger.h"

#include <cstdio>

#include "platform/eventlog/EventLog.h"

namespace vexa {

TExtentedEventLogger::TExtentedEventLogger(std::string Name) : FName(std::move(Name)) {}

TExtentedEventLogger::~TExtentedEventLogger() { FEventLog = false; }

void TExtentedEventLogger::SetServer(const std::string& aServer) {
    if (aServer == FServer) return;
    FEventLog = false;  // close the source registered on the old machine
    FServer = aServer;
}

bool TExtentedEventLogger::registerSource() noexcept {
    if (FEventLog) return true;
    // Only this machine's event log is within reach.
    FEventLog = FServer.empty();
    if (!FEventLog)
        std::fprintf(stderr, "%s: event log of machine %s not available; entry dropped\n", FName.c_str(),
                     FServer.c_str());
    return FEventLog;
}

void TExtentedEventLogger::LogMessage(const std::vector<std::string>& aArguments, std::uint32_t EventType,
                                      std::uint16_t Category, std::uint32_t ID) noexcept {
    try {
        if (!registerSource()) return;
        std::string text;
        for (std::size_t i = 0; i < aArguments.size(); ++i) {
            if (i) text += "\r\n";
            text += aArguments[i];
        }
        platform::EventLog::Write(FName, static_cast<platform::EventType>(EventType), Category, ID, text,
                                  aArguments);
    } catch (...) {
        // a failing report is ignored
    }
}

void TExtentedEventLogger::LogMessage(const std::string& aMessage, std::uint32_t EventType, std::uint16_t Category,
                                      std::uint32_t ID) noexcept {
    try {
        LogMessage(std::vector<std::string>{aMessage}, EventType, Category, ID);
    } catch (...) {
    }
}

}  // namespace vexa
