/*
 * Builds one complete account value from the current row of the account query, so the receive
 * worker can go on without touching the row again. Plain columns are copied and passwords decoded
 * first. The protocol, login and SSL codes come last, because they depend on the parameter set,
 * the inbox type and the encryption method read before them. An exception at any step leaves the
 * caller with no account, never with a half-filled one.
 */
#include "mailservice/workers/ReceiveAccount.h"

#include "framework/crypto/PasswordTools.h"
#include "framework/db/IBDataSet.h"
#include "framework/strings/ServicesStringHelper.h"
#include "mailservice/mail/AccountParameters.h"

namespace vexa {

TReceiveAccount TReceiveAccount::Read(TIBCustomDataSet& aRow) {
    const auto encoder = TPasswordTools::StoredSecretEncoder();
    TReceiveAccount a;
    a.AccountKey = aRow.FieldByName("INCKEY").AsInt64();
    a.DomainKey = aRow.FieldByName("DOMAIN_INCKEY").AsInt64();
    a.InboxType = aRow.FieldByName("INBOX_TYP").AsInteger();
    a.DateRangeSince = aRow.FieldByName("INBOX_RETRIEVE_MINDATE").AsDateTime().value;
    a.StoredServer = aRow.FieldByName("INBOX_SERVER").AsString();
    a.Server = TServicesStringHelper::Trim(a.StoredServer);
    // Tested after trimming, so a server name made of blanks counts as empty and raises before any
    // password is decoded.
    if (a.Server.empty()) MailIn::RaiseInvalidAccountParameter("Server");
    a.Port = aRow.FieldByName("INBOX_PORT").AsInteger();
    a.UserName = aRow.FieldByName("INBOX_USERNAME").AsString();
    a.UserPassword = TPasswordTools::DecodeString(aRow.FieldByName("INBOX_PASSWORD").AsString(), encoder);
    a.ProxyServer = TServicesStringHelper::Trim(aRow.FieldByName("INBOX_PROXY_SERVER").AsString());
    a.ProxyPort = aRow.FieldByName("INBOX_PROXY_PORT").AsInteger();
    a.ProxyUserName = aRow.FieldByName("INBOX_PROXY_USER").AsString();
    a.ProxyPassword =
        TPasswordTools::DecodeString(aRow.FieldByName("INBOX_PROXY_PASSWORD").AsString(), encoder);
    a.ProxyProtocol = aRow.FieldByName("INBOX_PROXY_TYPE").AsInteger();
    const auto& encryption = aRow.FieldByName("INBOX_ENCRYPTION_METH");
    // An empty method reads as 0 (SSL): never a clear-text login by default.
    a.SSLConnection = encryption.AsInteger() >= 0;
    a.ParameterSet = aRow.FieldByName("PARAMETER_SET").AsString();
    a.DomainProperties = aRow.FieldByName("DOMAIN_PROPERTIES").AsString();
    a.UIDLList = aRow.FieldByName("UIDL_LIST").AsString();

    a.Protocol = MailIn::AccountParameterCode(a.ParameterSet, "inbox_protocol", MailIn::IdentToInboxProtocol,
                                              "Protocol");
    a.AuthType = MailIn::AccountParameterCode(a.ParameterSet, "inbox_auth_mode", MailIn::IdentToInboxAuthMode,
                                              "AuthMode");
    // Type 1 with method 2 gets SSL type 2 straight from the column, while type 2 with method 2
    // looks up "inbox_ssl_type" instead. Type 2 with method -1 skips the lookup and keeps SSL type
    // 0, so a bad identifier there raises nothing while SSL is off.
    if (a.InboxType != 2 && a.InboxType != 3)
        a.SSLType = encryption.AsInteger();
    else if (a.SSLConnection)
        a.SSLType = MailIn::AccountParameterCode(a.ParameterSet, "inbox_ssl_type",
                                                 MailIn::IdentToInboxSSLType, "SSLType");
    return a;
}

}  // namespace vexa
