#pragma once
#include <cstdint>

namespace vexa {

// The mail service's identity with the service control manager and the guardian.
inline constexpr const char* kMailServiceName = "VEXA_MailService";
inline constexpr const char* kMailServiceGUID = "{7E758C9A-B143-4A90-9510-54FA54B2086B}";
// A new registration entry is enabled; an existing one keeps the state the guardian set.
inline constexpr std::int32_t kMailServiceNewEntryState = 1;
inline constexpr std::int32_t kMailServiceProperties = 3;
inline constexpr const char* kMailServiceDescription =
    "Der VEXA-MailService steuert den EMail-Verkehr von und nach VEXA.";
// Event-log types the service's source supports: error, warning, information.
inline constexpr std::uint32_t kMailServiceEventTypes = 7;
// The atom of the settings window's single-instance guard.
inline constexpr const char* kMailServiceUIAtom = "VEXA_MAILSERVICE";

}  // namespace vexa
