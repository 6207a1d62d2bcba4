/*
 * Copies one account row into plain values, so that sending needs nothing more from the dataset
 * for them. The columns are read first, then the protocol, auth mode and, for some types, connect
 * type are looked up by name in the parameter text of the same row. Both stored passwords are
 * decoded on the way, so the result holds them in clear text.
 */
#include "mailservice/workers/SendAccount.h"

#include "framework/crypto/PasswordTools.h"
#include "framework/db/IBDataSet.h"
#include "mailservice/mail/AccountParameters.h"

namespace vexa {

TSendAccount TSendAccount::Read(TIBCustomDataSet& aRow) {
    const auto encoder = TPasswordTools::StoredSecretEncoder();
    TSendAccount a;
    a.AccountKey = aRow.FieldByName("SENDER_ACCOUNT_KEY").AsInt64();
    a.DomainKey = aRow.FieldByName("DOMAIN_INCKEY").AsInt64();
    a.OutboxType = aRow.FieldByName("INBOX_TYP").AsInteger();
    a.MaxMailsPerSession = aRow.FieldByName("OUTBOX_MAX_MSG_PER_SESSION").AsInteger();
    a.MinutesBeforeNewSession = aRow.FieldByName("OUTBOX_MIN_DELAY_PER_SESSION").AsInteger();
    a.Server = aRow.FieldByName("OUTBOX_SERVER").AsString();
    // Raised before either password is decoded; a server of blanks alone passes, since only the
    // empty string is refused.
    if (a.Server.empty()) MailIn::RaiseInvalidAccountParameter("Server");
    a.Port = aRow.FieldByName("OUTBOX_PORT").AsInteger();
    a.UserName = aRow.FieldByName("OUTBOX_USERNAME").AsString();
    a.ProxyServer = aRow.FieldByName("OUTBOX_PROXY_SERVER").AsString();
    a.ProxyPort = aRow.FieldByName("OUTBOX_PROXY_PORT").AsInteger();
    a.ProxyUser = aRow.FieldByName("OUTBOX_PROXY_USER").AsString();
    a.ProxyPassword =
        TPasswordTools::DecodeString(aRow.FieldByName("OUTBOX_PROXY_PASSWORD").AsString(), encoder);
    a.ProxyProtocol = aRow.FieldByName("OUTBOX_PROXY_TYPE").AsInteger();
    a.SenderAddress = aRow.FieldByName("EMAIL_ADDRESS").AsString();
    a.SenderName = aRow.FieldByName("OUTBOX_ABSENDER_NAME").AsString();
    a.UserPassword = TPasswordTools::DecodeString(aRow.FieldByName("OUTBOX_PASSWORD").AsString(), encoder);
    a.ParameterSet = aRow.FieldByName("PARAMETER_SET").AsString();
    a.DomainProperties = aRow.FieldByName("DOMAIN_PROPERTIES").AsString();

    // The lookups read ParameterSet, so they must follow its assignment; when one raises, the
    // caller gets no half-filled account.
    a.Protocol = MailIn::AccountParameterCode(a.ParameterSet, "outbox_protocol",
                                              MailIn::IdentToOutboxProtocol, "Protocol");
    a.AuthType = MailIn::AccountParameterCode(a.ParameterSet, "outbox_auth_mode",
                                              MailIn::IdentToOutboxAuthMode, "AuthMode");
    // An OutboxType of 2 or 3 needs a named connect type and may raise; type 1, for instance,
    // takes the number in OUTBOX_ENCRYPTION_METH as it is.
    a.ConnectType = a.OutboxType == 2 || a.OutboxType == 3
                        ? MailIn::AccountParameterCode(a.ParameterSet, "outbox_connect_type",
                                                       MailIn::IdentToOutboxConnectType, "ConnectType")
                        : aRow.FieldByName("OUTBOX_ENCRYPTION_METH").AsInteger();
    return a;
}

}  // namespace vexa
