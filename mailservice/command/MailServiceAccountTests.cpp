// The inbox and outbox tests of one e-mail account of the bound database.
#include <exception>

#include "framework/core/StringList.h"
#include "framework/crypto/PasswordTools.h"
#include "framework/db/TransactionHelper.h"
#include "framework/strings/ServicesStringHelper.h"
#include "framework/threads/ServiceThread.h"
#include "mailservice/command/MailService.h"
#include "mailservice/core/Exceptions.h"
#include "mailservice/core/FieldHelper.h"
#include "mailservice/core/MailServiceTools.h"
#include "mailservice/mail/AccountParameters.h"
#include "mailservice/mail/ReceiveMailClient.h"
#include "mailservice/mail/SendMailClient.h"
#include "mailservice/oauth/AccountAccessToken.h"
#include "mailservice/settings/CommonSettingsFactory.h"

namespace vexa {

namespace {

const char* const kInboxSQL =
    "SELECT ACC.INCKEY, ACC.DOMAIN_INCKEY, ACC.INBOX_TYP, ACC.INBOX_SERVER, ACC.INBOX_PORT, ACC.INBOX_USERNAME, "
    "ACC.INBOX_PASSWORD, ACC.INBOX_PROXY_SERVER, ACC.INBOX_PROXY_PORT, ACC.INBOX_PROXY_USER, "
    "ACC.INBOX_PROXY_PASSWORD, ACC.INBOX_PROXY_TYPE, ACC.INBOX_ENCRYPTION_METH, ACCT.PARAMETER_SET, "
    "ACCD.DOMAIN_PROPERTIES FROM VEXA_MAND_EMAIL_ACCOUNTS ACC "
    "LEFT JOIN VEXA$EMAIL_ACCOUNT_TYPES ACCT ON ACCT.INCKEY = ACC.INBOX_TYP "
    "LEFT JOIN VEXA$EMAIL_ACCOUNT_DOMAINS ACCD ON ACCD.INCKEY = ACC.DOMAIN_INCKEY WHERE ACC.INCKEY = ?";

const char* const kOutboxSQL =
    "SELECT ACC.INCKEY, ACC.DOMAIN_INCKEY, ACC.EMAIL_ADDRESS, ACC.INBOX_TYP, ACC.OUTBOX_SERVER, ACC.OUTBOX_PORT, "
    "ACC.OUTBOX_USERNAME, ACC.OUTBOX_PASSWORD, ACC.OUTBOX_PROXY_SERVER, ACC.OUTBOX_PROXY_PORT, "
    "ACC.OUTBOX_PROXY_USER, ACC.OUTBOX_PROXY_PASSWORD, ACC.OUTBOX_PROXY_TYPE, ACC.OUTBOX_ENCRYPTION_METH, "
    "ACCT.PARAMETER_SET, ACCD.DOMAIN_PROPERTIES, ACC.BEZEICHNUNG AS OUTBOX_ABSENDER_NAME "
    "FROM VEXA_MAND_EMAIL_ACCOUNTS ACC "
    "LEFT JOIN VEXA$EMAIL_ACCOUNT_TYPES ACCT ON ACCT.INCKEY = ACC.INBOX_TYP "
    "LEFT JOIN VEXA$EMAIL_ACCOUNT_DOMAINS ACCD ON ACCD.INCKEY = ACC.DOMAIN_INCKEY WHERE ACC.INCKEY = ?";

const char* const kInvalidAccountKey = "Invalid AccountKey!";
constexpr int kOAuthAccountType = 2;

[[noreturn]] void raiseInvalid(const char* aParameter) {
    EVexaMailServiceServiceException::RaiseException(std::string("Error: Empty or invalid value for the ") +
                                                     aParameter + " parameter!");
}

// The code of a parameter of the account type's set through its map; raises the
// parameter's error when the name is missing or unknown.
int mapped(const TIBField& aParameterSet, const char* aKey, bool (*aMap)(std::string_view, int&),
           const char* aParameter) {
    int value = 0;
    if (!aMap(TFieldHelper::GetValue(aParameterSet, aKey), value)) raiseInvalid(aParameter);
    return value;
}

std::string exceptionLine(const std::exception& e) {
    return TVEXA_Service_Thread::ExceptionClassName(e) + " raised: " + e.what();
}


}  // namespace

bool TVexaMailService::CheckInbox(std::int64_t aAccountKey, std::string& aStatusInfo) {
    bool result = false;
    std::string statusText = aStatusInfo;
    Transaction().UseQuery(kInboxSQL, SqlArgs{DbVariant(aAccountKey)}, [&](TIBQuery& q) {
        if (q.Fields(0).IsNull()) {
            statusText = kInvalidAccountKey;
            return;
        }
        TStringList statusList;
        TPasswordTools::RegisterPasswordField(&q.FieldByName("INBOX_PASSWORD"));
        TPasswordTools::RegisterPasswordField(&q.FieldByName("INBOX_PROXY_PASSWORD"));
        const int inboxType = q.FieldByName("INBOX_TYP").AsInteger();
        const std::string server = TServicesStringHelper::Trim(q.FieldByName("INBOX_SERVER").AsString());
        if (server.empty()) raiseInvalid("Server");
        const int port = q.FieldByName("INBOX_PORT").AsInteger();
        const std::string userName = q.FieldByName("INBOX_USERNAME").AsString();
        const std::string password = q.FieldByName("INBOX_PASSWORD").Text();
        const std::string proxyServer = TServicesStringHelper::Trim(q.FieldByName("INBOX_PROXY_SERVER").AsString());
        const int proxyPort = q.FieldByName("INBOX_PROXY_PORT").AsInteger();
        const std::string proxyUser = q.FieldByName("INBOX_PROXY_USER").AsString();
        const std::string proxyPassword = q.FieldByName("INBOX_PROXY_PASSWORD").Text();
        const int proxyProtocol = q.FieldByName("INBOX_PROXY_TYPE").AsInteger();
        const int encryption = q.FieldByName("INBOX_ENCRYPTION_METH").AsInteger();
        const bool sslConnection = encryption >= 0;
        const TIBField& parameterSet = q.FieldByName("PARAMETER_SET");
        const int protocol = mapped(parameterSet, "inbox_protocol", MailIn::IdentToInboxProtocol, "Protocol");
        const int authType = mapped(parameterSet, "inbox_auth_mode", MailIn::IdentToInboxAuthMode, "AuthMode");
        int sslType = encryption;
        if (inboxType == 2 || inboxType == 3)
            sslType = sslConnection ? mapped(parameterSet, "inbox_ssl_type", MailIn::IdentToInboxSSLType, "SSLType")
                                    : 0;

        const auto settings = MailService_Common_Settings(true);
        Tvx_Receive_MailClient client;
        client.SetWorkingDir(settings->GetWorkingDirectory());
        client.SetTimeoutSec(settings->GetConnectionTimeOut());
        client.SetExceptionAction([&](Tvx_Custom_MailClient&, const std::exception& e) {
            result = false;
            statusList.Add(exceptionLine(e));
        });
        client.SetLogChangedAction([&](Tvx_Custom_MailClient&, TLogLines& aLogData) {
            // Masked before anything keeps them: no secret in a status text or a log.
            TVexaMail_Service_Tools::LogDataFixPasswordVisibility(aLogData);
            for (const auto& line : aLogData) statusList.Add(line);
            if (settings->GetExtendedLogging()) {
                TStringList details;
                for (const auto& line : aLogData) details.Add(line);
                LogInformation("Check inbox status info ",
                               "\r\nServer: " + q.FieldByName("INBOX_SERVER").AsString() +
                                   "\r\nUserName: " + userName + "\r\nDatabase: " + FDatabaseFile,
                               details.Text());
            }
        });
        // An OAuth account answers with its domain's token (renewed when expired); a
        // failed token request reaches the exception action like any login failure.
        client.SetQueryPasswordAction([&](Tvx_Custom_MailClient& aClient, std::string& aPassword) {
            aPassword = inboxType == kOAuthAccountType
                            ? QueryAccountAccessToken(Transaction(), q.FieldByName("DOMAIN_INCKEY").AsInt64(),
                                                      q.FieldByName("DOMAIN_PROPERTIES").AsString(),
                                                      parameterSet.AsString(), "inbox", aClient.TimeoutSec())
                            : password;
        });
        client.SetServer(server);
        client.SetPort(port);
        client.SetUserName(userName);
        client.SetSocksProxyServer(proxyServer);
        client.SetSocksProxyPort(proxyPort);
        client.SetSocksProxyUser(proxyUser);
        client.SetSocksProxyPassword(proxyPassword);
        client.SetProxyProtocol(proxyProtocol);
        client.SetSSLConnection(sslConnection);
        client.SetProtocol(protocol);
        client.SetAuthType(authType);
        client.SetSSLType(sslType);
        result = client.TestConnectionParams();
        statusText = statusList.Text();
    });
    aStatusInfo = statusText;
    return result;
}

bool TVexaMailService::CheckOutbox(std::int64_t aAccountKey, std::string& aStatusInfo) {
    bool result = false;
    std::string statusText = aStatusInfo;
    Transaction().UseQuery(kOutboxSQL, SqlArgs{DbVariant(aAccountKey)}, [&](TIBQuery& q) {
        if (q.Fields(0).IsNull()) {
            statusText = kInvalidAccountKey;
            return;
        }
        TStringList statusList;
        TPasswordTools::RegisterPasswordField(&q.FieldByName("OUTBOX_PASSWORD"));
        TPasswordTools::RegisterPasswordField(&q.FieldByName("OUTBOX_PROXY_PASSWORD"));
        const int inboxType = q.FieldByName("INBOX_TYP").AsInteger();
        const std::string server = TServicesStringHelper::Trim(q.FieldByName("OUTBOX_SERVER").AsString());
        if (server.empty()) raiseInvalid("Server");
        const int port = q.FieldByName("OUTBOX_PORT").AsInteger();
        const std::string userName = q.FieldByName("OUTBOX_USERNAME").AsString();
        const std::string userPassword = q.FieldByName("OUTBOX_PASSWORD").Text();
        const std::string proxyServer =
            TServicesStringHelper::Trim(q.FieldByName("OUTBOX_PROXY_SERVER").AsString());
        const int proxyPort = q.FieldByName("OUTBOX_PROXY_PORT").AsInteger();
        const std::string proxyUser = q.FieldByName("OUTBOX_PROXY_USER").AsString();
        const std::string proxyUserPassword = q.FieldByName("OUTBOX_PROXY_PASSWORD").Text();
        const int proxyProtocol = q.FieldByName("OUTBOX_PROXY_TYPE").AsInteger();
        const std::string senderAddress = q.FieldByName("EMAIL_ADDRESS").AsString();
        const std::string senderName = q.FieldByName("OUTBOX_ABSENDER_NAME").AsString();
        const TIBField& parameterSet = q.FieldByName("PARAMETER_SET");
        const int protocol = mapped(parameterSet, "outbox_protocol", MailIn::IdentToOutboxProtocol, "Protocol");
        const int authType = mapped(parameterSet, "outbox_auth_mode", MailIn::IdentToOutboxAuthMode, "AuthMode");
        int connectType = q.FieldByName("OUTBOX_ENCRYPTION_METH").AsInteger();
        if (inboxType == 2 || inboxType == 3)
            connectType =
                mapped(parameterSet, "outbox_connect_type", MailIn::IdentToOutboxConnectType, "ConnectType");

        const auto settings = MailService_Common_Settings(true);
        Tvx_Send_MailClient client;
        client.SetWorkingDir(settings->GetWorkingDirectory());
        client.SetTimeoutSec(settings->GetConnectionTimeOut());
        client.SetExceptionAction([&](Tvx_Custom_MailClient&, const std::exception& e) {
            result = false;
            statusList.Add(exceptionLine(e));
        });
        client.SetLogChangedAction([&](Tvx_Custom_MailClient&, TLogLines& aLogData) {
            TVexaMail_Service_Tools::LogDataFixPasswordVisibility(aLogData);
            TStringList details;
            for (const auto& line : aLogData) {
                statusList.Add(line);
                details.Add(line);
            }
            if (settings->GetExtendedLogging())
                LogInformation("Check outbox status info ",
                               "\r\nServer: " + q.FieldByName("OUTBOX_SERVER").AsString() +
                                   "\r\nUserName: " + userName + "\r\nDatabase: " + FDatabaseFile,
                               details.Text());
        });
        // An OAuth account answers with its domain's token (renewed when expired); a
        // failed token request reaches the exception action like any login failure.
        client.SetQueryPasswordAction([&](Tvx_Custom_MailClient& aClient, std::string& aPassword) {
            aPassword = inboxType == kOAuthAccountType
                            ? QueryAccountAccessToken(Transaction(), q.FieldByName("DOMAIN_INCKEY").AsInt64(),
                                                      q.FieldByName("DOMAIN_PROPERTIES").AsString(),
                                                      parameterSet.AsString(), "outbox", aClient.TimeoutSec())
                            : userPassword;
        });
        client.SetServer(server);
        client.SetPort(port);
        client.SetUserName(userName);
        client.SetSocksProxyServer(proxyServer);
        client.SetSocksProxyPort(proxyPort);
        client.SetSocksProxyUser(proxyUser);
        client.SetSocksProxyPassword(proxyUserPassword);
        client.SetProxyProtocol(proxyProtocol);
        client.SetProtocol(protocol);
        client.SetAuthType(authType);
        client.SetConnectType(connectType);
        client.SetXMailer(Tvx_Send_MailClient::DefaultXMailer);
        client.SetSenderAddress(senderAddress);
        client.SetSenderName(senderName);
        client.SetCheckParamsRecipientAddress(Tvx_Send_MailClient::DefaultCheckParamsRecipientAddress);
        result = client.TestConnectionParams();
        statusText = statusList.Text();
    });
    aStatusInfo = statusText;
    return result;
}

}  // namespace vexa
