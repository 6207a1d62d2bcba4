#include "mailservice/workers/ReceiveAccount.h"

#include "framework/crypto/PasswordTools.h"
#include "framework/db/IBDataSet.h"
#include "mailservice/core/Exceptions.h"
#include "mailservice/core/FieldHelper.h"
#include "mailservice/mail/AccountParameters.h"

namespace vexa {

namespace {

[[noreturn]] void invalidParameter(const std::string& aName) {
    EVexaMailServiceServiceException::RaiseException("Error: Empty or invalid value for the " + aName +
                                                     " parameter!");
}

// Without leading and trailing blanks and control characters.
std::string trimmed(const std::string& aText) {
    std::size_t begin = 0, end = aText.size();
    while (begin < end && static_cast<unsigned char>(aText[begin]) <= ' ') ++begin;
    while (end > begin && static_cast<unsigned char>(aText[end - 1]) <= ' ') --end;
    return aText.substr(begin, end - begin);
}

}  // namespace

TReceiveAccount TReceiveAccount::Read(TIBCustomDataSet& aRow) {
    const auto encoder = TPasswordTools::StoredSecretEncoder();
    TReceiveAccount a;
    a.AccountKey = aRow.FieldByName("INCKEY").AsInt64();
    a.DomainKey = aRow.FieldByName("DOMAIN_INCKEY").AsInt64();
    a.InboxType = aRow.FieldByName("INBOX_TYP").AsInteger();
    a.DateRangeSince = aRow.FieldByName("INBOX_RETRIEVE_MINDATE").AsDateTime().value;
    a.StoredServer = aRow.FieldByName("INBOX_SERVER").AsString();
    a.Server = trimmed(a.StoredServer);
    if (a.Server.empty()) invalidParameter("Server");
    a.Port = aRow.FieldByName("INBOX_PORT").AsInteger();
    a.UserName = aRow.FieldByName("INBOX_USERNAME").AsString();
    a.UserPassword = TPasswordTools::DecodeString(aRow.FieldByName("INBOX_PASSWORD").AsString(), encoder);
    a.ProxyServer = trimmed(aRow.FieldByName("INBOX_PROXY_SERVER").AsString());
    a.ProxyPort = aRow.FieldByName("INBOX_PROXY_PORT").AsInteger();
    a.ProxyUserName = aRow.FieldByName("INBOX_PROXY_USER").AsString();
    a.ProxyPassword = TPasswordTools::DecodeString(aRow.FieldByName("INBOX_PROXY_PASSWORD").AsString(), encoder);
    a.ProxyProtocol = aRow.FieldByName("INBOX_PROXY_TYPE").AsInteger();
    const auto& encryption = aRow.FieldByName("INBOX_ENCRYPTION_METH");
    // An empty method reads as 0 (SSL): never a clear-text login by default.
    a.SSLConnection = encryption.AsInteger() >= 0;
    a.ParameterSet = aRow.FieldByName("PARAMETER_SET").AsString();
    a.DomainProperties = aRow.FieldByName("DOMAIN_PROPERTIES").AsString();
    a.UIDLList = aRow.FieldByName("UIDL_LIST").AsString();

    int value = 0;
    if (!MailIn::IdentToInboxProtocol(TFieldHelper::GetValue(a.ParameterSet, "inbox_protocol"), value))
        invalidParameter("Protocol");
    a.Protocol = value;
    if (!MailIn::IdentToInboxAuthMode(TFieldHelper::GetValue(a.ParameterSet, "inbox_auth_mode"), value))
        invalidParameter("AuthMode");
    a.AuthType = value;
    if (a.InboxType != 2 && a.InboxType != 3) {
        a.SSLType = encryption.AsInteger();
    } else if (a.SSLConnection) {
        if (!MailIn::IdentToInboxSSLType(TFieldHelper::GetValue(a.ParameterSet, "inbox_ssl_type"), value))
            invalidParameter("SSLType");
        a.SSLType = value;
    }
    return a;
}

}  // namespace vexa
