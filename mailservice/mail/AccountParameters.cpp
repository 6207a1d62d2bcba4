#include "mailservice/mail/AccountParameters.h"

#include <utility>

#include "mailservice/core/Exceptions.h"
#include "mailservice/core/FieldHelper.h"
#include "mailservice/mailin/TextUtil.h"

namespace vexa::MailIn {

namespace {

using Entry = std::pair<std::string_view, int>;

template <std::size_t N>
bool lookup(const Entry (&map)[N], std::string_view ident, int& value) {
    for (const auto& [name, code] : map)
        if (EqualsNoCase(name, ident)) {
            value = code;
            return true;
        }
    return false;
}

constexpr Entry kOutboxProtocol[] = {{"SMTP", 0}, {"EWS", 1}, {"WebDAV", 2}, {"GmailAPI", 3}, {"MsGraph", 4}};
constexpr Entry kOutboxAuthMode[] = {{"None", -2},    {"AUTO", -1}, {"LOGIN", 0}, {"NTLM", 1},
                                     {"CRAM MD5", 2}, {"Plain", 3}, {"Msn", 4},   {"XOAUTH2", 5}};
constexpr Entry kOutboxConnectType[] = {{"ConnectNormal", 0},
                                        {"ConnectSSLAuto", 1},
                                        {"ConnectSTARTTLS", 2},
                                        {"ConnectDirectSSL", 3},
                                        {"ConnectTryTLS", 4}};
constexpr Entry kInboxProtocol[] = {{"POP3", 0}, {"IMAP4", 1}, {"EWS", 2}, {"WebDAV", 3}, {"MsGraph", 4}};
constexpr Entry kInboxAuthMode[] = {{"LOGIN", 0}, {"MD5 Hash", 1}, {"NTLM", 2}, {"XOAUTH2", 3}};
constexpr Entry kInboxSSLType[] = {{"None", -1}, {"ConnectSSLAuto", 0}, {"ConnectSSL", 1}, {"ConnectTLS", 2}};

}  // namespace

bool IdentToOutboxProtocol(std::string_view aIdent, int& aValue) {
    return lookup(kOutboxProtocol, aIdent, aValue);
}
bool IdentToOutboxAuthMode(std::string_view aIdent, int& aValue) {
    return lookup(kOutboxAuthMode, aIdent, aValue);
}
bool IdentToOutboxConnectType(std::string_view aIdent, int& aValue) {
    return lookup(kOutboxConnectType, aIdent, aValue);
}
bool IdentToInboxProtocol(std::string_view aIdent, int& aValue) {
    return lookup(kInboxProtocol, aIdent, aValue);
}
bool IdentToInboxAuthMode(std::string_view aIdent, int& aValue) {
    return lookup(kInboxAuthMode, aIdent, aValue);
}
bool IdentToInboxSSLType(std::string_view aIdent, int& aValue) {
    return lookup(kInboxSSLType, aIdent, aValue);
}

void RaiseInvalidAccountParameter(const std::string& aParameter) {
    EVexaMailServiceServiceException::RaiseException("Error: Empty or invalid value for the " + aParameter +
                                                     " parameter!");
}

int AccountParameterCode(const std::string& aParameterSet, const std::string& aKey,
                         bool (*aMap)(std::string_view, int&), const std::string& aParameter) {
    int value = 0;
    if (!aMap(TFieldHelper::GetValue(aParameterSet, aKey), value)) RaiseInvalidAccountParameter(aParameter);
    return value;
}

}  // namespace vexa::MailIn
