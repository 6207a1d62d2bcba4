#pragma once
#include <string_view>

namespace vexa::MailIn {

// The maps from the texts of an account type's parameter set to the mail components' codes.
// A name matches without regard to ASCII letter case; true and the code when it does, false
// (aValue unchanged) otherwise. Keys: outbox_protocol, outbox_auth_mode, outbox_connect_type,
// inbox_protocol, inbox_auth_mode, inbox_ssl_type.
bool IdentToOutboxProtocol(std::string_view aIdent, int& aValue);
bool IdentToOutboxAuthMode(std::string_view aIdent, int& aValue);
bool IdentToOutboxConnectType(std::string_view aIdent, int& aValue);
bool IdentToInboxProtocol(std::string_view aIdent, int& aValue);
bool IdentToInboxAuthMode(std::string_view aIdent, int& aValue);
bool IdentToInboxSSLType(std::string_view aIdent, int& aValue);

}  // namespace vexa::MailIn
