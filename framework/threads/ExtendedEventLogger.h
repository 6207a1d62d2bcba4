#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace vexa {

// The small event-log writer behind the service threads' output: entries under the
// source name FName on the machine FServer (empty: this machine). The source is
// registered with the first entry and stays registered for the logger's life.
//
// Logging never throws: an event source that cannot be registered (another machine's
// event log cannot be reached from here) drops the entry with a note on stderr, and the
// next entry tries again.
class TExtentedEventLogger {
public:
    explicit TExtentedEventLogger(std::string Name);
    ~TExtentedEventLogger();
    TExtentedEventLogger(const TExtentedEventLogger&) = delete;
    TExtentedEventLogger& operator=(const TExtentedEventLogger&) = delete;

    // One entry with each text as one insertion string, in order.
    void LogMessage(const std::vector<std::string>& aArguments, std::uint32_t EventType, std::uint16_t Category,
                    std::uint32_t ID) noexcept;
    // One entry with the text as its only insertion string.
    void LogMessage(const std::string& aMessage, std::uint32_t EventType, std::uint16_t Category,
                    std::uint32_t ID) noexcept;

    const std::string& Name() const { return FName; }
    const std::string& Server() const { return FServer; }
    // A different value closes the registered source, so the next entry registers it
    // on the new machine.
    void SetServer(const std::string& aServer);
    // True while an event source is registered.
    bool SourceRegistered() const { return FEventLog; }

private:
    bool registerSource() noexcept;
    std::string FName;
    std::string FServer;
    bool FEventLog = false;
};

}  // namespace vexa
