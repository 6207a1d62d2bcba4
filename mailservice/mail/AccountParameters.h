#pragma once
#include <string>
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

// Raises EVexaMailServiceServiceException "Error: Empty or invalid value for the
// <aParameter> parameter!", the error of every unusable account setting.
[[noreturn]] void RaiseInvalidAccountParameter(const std::string& aParameter);

// The code of the value of aKey in the parameter set (name=value lines) through aMap; a
// missing or unknown value raises aParameter's error.
int AccountParameterCode(const std::string& aParameterSet, const std::string& aKey,
                         bool (*aMap)(std::string_view, int&), const std::string& aParameter);

}  // namespace vexa::MailIn
