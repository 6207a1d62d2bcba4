// The inbox and outbox tests of one e-mail account of the bound database.
#include <exception>
#include <functional>
#include <memory>

#include "framework/core/StringList.h"
#include "framework/crypto/PasswordTools.h"
#include "framework/db/TransactionHelper.h"
#include "framework/strings/ServicesStringHelper.h"
#include "framework/threads/ServiceThread.h"
#include "mailservice/command/AccountTestStatements.h"
#include "mailservice/command/MailService.h"
#include "mailservice/core/MailServiceTools.h"
#include "mailservice/mail/AccountParameters.h"
#include "mailservice/mail/ReceiveMailClient.h"
#include "mailservice/mail/SendMailClient.h"
#include "mailservice/oauth/AccountAccessToken.h"
#include "mailservice/settings/CommonSettingsFactory.h"

namespace vexa {

namespace {

const char* const kInvalidAccountKey = "Invalid AccountKey!";
constexpr int kOAuthAccountType = 2;

std::string exceptionLine(const std::exception& e) {
    return TVEXA_Service_Thread::ExceptionClassName(e) + " raised: " + e.what();
}

// The row's client for one box: what only the inbox or only the outbox has; it asks
// aStopRequested while it waits for the server.
using TTestClientMaker = std::function<std::unique_ptr<Tvx_Custom_MailClient>(
    TIBQuery& q, const std::function<bool()>& aStopRequested)>;

// The test of one box ("inbox" or "outbox") of the account row: the connection columns
// "<BOX>_..." read and checked (an empty server raises before the box's own values are
// looked at), the client made by aClientFor, then set up alike for both boxes and run.
// The client's status lines (passwords masked) and exceptions go into aStatusInfo.
// aStopRequested ends the waits for the mail server and the token endpoint.
bool testAccountBox(TVexaMailService& aService, TCustomVexaTransaction& aTR, const char* aSQL,
                    std::int64_t aAccountKey, const std::string& aBox, std::string& aStatusInfo,
                    const TTestClientMaker& aClientFor, const std::function<bool()>& aStopRequested) {
    bool result = false;
    std::string statusText = aStatusInfo;
    aTR.UseQuery(aSQL, SqlArgs{DbVariant(aAccountKey)}, [&](TIBQuery& q) {
        if (q.Fields(0).IsNull()) {
            statusText = kInvalidAccountKey;
            return;
        }
        const std::string prefix = aBox == "inbox" ? "INBOX_" : "OUTBOX_";
        const auto field = [&](const char* aName) -> TIBField& { return q.FieldByName(prefix + aName); };
        TStringList statusList;
        TPasswordTools::RegisterPasswordField(&field("PASSWORD"));
        TPasswordTools::RegisterPasswordField(&field("PROXY_PASSWORD"));
        const int accountType = q.FieldByName("INBOX_TYP").AsInteger();
        const std::string server = TServicesStringHelper::Trim(field("SERVER").AsString());
        if (server.empty()) MailIn::RaiseInvalidAccountParameter("Server");
        const std::unique_ptr<Tvx_Custom_MailClient> client = aClientFor(q, aStopRequested);

        const std::string userName = field("USERNAME").AsString();
        const std::string password = field("PASSWORD").Text();
        const TIBField& parameterSet = q.FieldByName("PARAMETER_SET");
        const auto settings = MailService_Common_Settings(true);
        client->SetWorkingDir(settings->GetWorkingDirectory());
        client->SetTimeoutSec(settings->GetConnectionTimeOut());
        client->SetExceptionAction([&](Tvx_Custom_MailClient&, const std::exception& e) {
            result = false;
            statusList.Add(exceptionLine(e));
        });
        client->SetLogChangedAction([&](Tvx_Custom_MailClient&, TLogLines& aLogData) {
            // Masked before anything keeps them: no secret in a status text or a log.
            TVexaMail_Service_Tools::LogDataFixPasswordVisibility(aLogData);
            for (const auto& line : aLogData) statusList.Add(line);
            if (settings->GetExtendedLogging()) {
                TStringList details;
                for (const auto& line : aLogData) details.Add(line);
                aService.LogInformation("Check " + aBox + " status info ",
                                        "\r\nServer: " + field("SERVER").AsString() + "\r\nUserName: " +
                                            userName + "\r\nDatabase: " + aService.DatabaseFile(),
                                        details.Text());
            }
        });
        // An OAuth account answers with its domain's token (renewed when expired); a
        // failed token request reaches the exception action like any login failure.
        client->SetQueryPasswordAction([&](Tvx_Custom_MailClient& aClient, std::string& aPassword) {
            aPassword = accountType == kOAuthAccountType
                            ? QueryAccountAccessToken(aTR, q.FieldByName("DOMAIN_INCKEY").AsInt64(),
                                                      q.FieldByName("DOMAIN_PROPERTIES").AsString(),
                                                      parameterSet.AsString(), aBox, aClient.TimeoutSec(),
                                                      aStopRequested)
                            : password;
        });
        client->SetServer(server);
        client->SetPort(field("PORT").AsInteger());
        client->SetUserName(userName);
        client->SetSocksProxyServer(TServicesStringHelper::Trim(field("PROXY_SERVER").AsString()));
        client->SetSocksProxyPort(field("PROXY_PORT").AsInteger());
        client->SetSocksProxyUser(field("PROXY_USER").AsString());
        client->SetSocksProxyPassword(field("PROXY_PASSWORD").Text());
        client->SetProxyProtocol(field("PROXY_TYPE").AsInteger());
        result = client->TestConnectionParams();
        statusText = statusList.Text();
    });
    aStatusInfo = statusText;
    return result;
}

// The inbox's own values: protocol, login, SSL.
std::unique_ptr<Tvx_Custom_MailClient> inboxClient(TIBQuery& q, const std::function<bool()>& aStopRequested) {
    const int inboxType = q.FieldByName("INBOX_TYP").AsInteger();
    const int encryption = q.FieldByName("INBOX_ENCRYPTION_METH").AsInteger();
    const bool sslConnection = encryption >= 0;
    const std::string parameterSet = q.FieldByName("PARAMETER_SET").AsString();
    auto client = std::make_unique<Tvx_Receive_MailClient>();
    client->SetStopRequested(aStopRequested);
    client->SetProtocol(MailIn::AccountParameterCode(parameterSet, "inbox_protocol",
                                                     MailIn::IdentToInboxProtocol, "Protocol"));
    client->SetAuthType(MailIn::AccountParameterCode(parameterSet, "inbox_auth_mode",
                                                     MailIn::IdentToInboxAuthMode, "AuthMode"));
    int sslType = encryption;
    if (inboxType == 2 || inboxType == 3)
        sslType = sslConnection ? MailIn::AccountParameterCode(parameterSet, "inbox_ssl_type",
                                                               MailIn::IdentToInboxSSLType, "SSLType")
                                : 0;
    client->SetSSLConnection(sslConnection);
    client->SetSSLType(sslType);
    return client;
}

// The outbox's own values: protocol, login, connection type, sender and the test mail.
std::unique_ptr<Tvx_Custom_MailClient> outboxClient(TIBQuery& q, const std::function<bool()>& aStopRequested) {
    const int inboxType = q.FieldByName("INBOX_TYP").AsInteger();
    const std::string parameterSet = q.FieldByName("PARAMETER_SET").AsString();
    auto client = std::make_unique<Tvx_Send_MailClient>();
    client->SetStopRequested(aStopRequested);
    client->SetProtocol(MailIn::AccountParameterCode(parameterSet, "outbox_protocol",
                                                     MailIn::IdentToOutboxProtocol, "Protocol"));
    client->SetAuthType(MailIn::AccountParameterCode(parameterSet, "outbox_auth_mode",
                                                     MailIn::IdentToOutboxAuthMode, "AuthMode"));
    int connectType = q.FieldByName("OUTBOX_ENCRYPTION_METH").AsInteger();
    if (inboxType == 2 || inboxType == 3)
        connectType = MailIn::AccountParameterCode(parameterSet, "outbox_connect_type",
                                                   MailIn::IdentToOutboxConnectType, "ConnectType");
    client->SetConnectType(connectType);
    client->SetXMailer(Tvx_Send_MailClient::DefaultXMailer);
    client->SetSenderAddress(q.FieldByName("EMAIL_ADDRESS").AsString());
    client->SetSenderName(q.FieldByName("OUTBOX_ABSENDER_NAME").AsString());
    client->SetCheckParamsRecipientAddress(Tvx_Send_MailClient::DefaultCheckParamsRecipientAddress);
    return client;
}

}  // namespace

bool TVexaMailService::CheckInbox(std::int64_t aAccountKey, std::string& aStatusInfo) {
    return testAccountBox(*this, Transaction(), commandsql::kCheckInbox, aAccountKey, "inbox", aStatusInfo,
                          inboxClient, FStopRequested);
}

bool TVexaMailService::CheckOutbox(std::int64_t aAccountKey, std::string& aStatusInfo) {
    return testAccountBox(*this, Transaction(), commandsql::kCheckOutbox, aAccountKey, "outbox", aStatusInfo,
                          outboxClient, FStopRequested);
}

}  // namespace vexa
