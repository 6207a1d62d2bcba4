#include "mailservice/workers/SendWorkerThread.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <sstream>

#include "framework/core/Format.h"
#include "mailservice/core/Exceptions.h"
#include "mailservice/core/MailServiceTools.h"
#include "mailservice/mailout/Mail.h"
#include "mailservice/oauth/AccountAccessToken.h"
#include "mailservice/settings/CommonSettingsFactory.h"
#include "mailservice/settings/ConnectionsList.h"
#include "mailservice/workers/ConnectionLastItemSent.h"
#include "mailservice/workers/PreparedStatements.h"
#include "mailservice/workers/ShippingItemState.h"
#include "mailservice/workers/WorkerStatements.h"

namespace vexa {

namespace {

constexpr std::int32_t kQueued = 2;
constexpr std::int32_t kSentOrFailed = 12;
// Attempts to store one outcome before the account's cycle gives up (a lock time-out of
// a concurrent editor, for instance).
constexpr int kStoreAttempts = 3;
// Mails read from the database at a time when the account does not limit its sessions.
constexpr int kBatchSize = 500;

}  // namespace

std::int64_t TVEXA_MailService_CustomSend_WorkerThread::GetInterval() {
    return static_cast<std::int64_t>(ConnectionValue(&IConnectionItem::GetSendIntervalMinutes, 1)) * 60000;
}

// What an account's pass shares with the after-send actions. The client runs them on its
// second thread while the next mail goes out, one at a time and each before the next
// mail's content: the fields below are the actions' own until SendMails returns.
struct TVEXA_MailService_Send_WorkerThread::TAccountPass {
    TCustomVexaTransaction& TR;
    const TSendAccount& Account;
    Tvx_Send_MailClient& Client;
    // Set when an outcome could not be stored: the account's cycle ends with it.
    std::string StoreFailure;
    bool ExtendedLogging = false;
    std::int64_t Recorded = 0;  // outcomes stored in this account's pass
    // The last recorded item (written to the registry with each one).
    std::int64_t LastItemSent = -1;
    TConnectionLastItemSent LastItemSentValue;
    // The outcome's statements, prepared once per account pass: a prepared statement
    // outlives the per-mail commits (they retain the transaction).
    TPreparedStatements Statements{TR};
};

void TVEXA_MailService_Send_WorkerThread::WriteLastItemSent(TAccountPass& aPass) {
    if (aPass.LastItemSent < 0) return;
    try {
        aPass.LastItemSentValue.Write(aPass.LastItemSent);
    } catch (const std::exception& e) {
        EventLog_Error("VEXA MailService", "LastItemSent could not be written", e.what());
    }
}

void TVEXA_MailService_Send_WorkerThread::InternalExecute() {
    TVEXA_MailService_SendAndReceive_CustomWorkerThread::InternalExecute();
    try {
        UseTransaction([this](TCustomVexaTransaction& TR) {
            TR.UseQuery(workersql::kSendAccounts, {kQueued, kSentOrFailed},
                        [&](TIBQuery& accounts) { SendAccountMails(TR, accounts); });
        });
    } catch (const std::exception& e) {
        EventLog_Error("Exception raised in TVEXA_MailService_Send_WorkerThread.InternalExecute", e.what(), "");
        DoRemove();
        throw;
    }
}

void TVEXA_MailService_Send_WorkerThread::SendAccountMails(TCustomVexaTransaction& TR, TIBCustomDataSet& aAccounts) {
    ForEachAccount(TR, aAccounts, "OUTBOX_", &IConnectionItem::GetSendReconnectTimeoutSec,
                   "Exception raised while sending mail", [&](const std::string&) { SendAccount(TR, aAccounts); });
}

void TVEXA_MailService_Send_WorkerThread::SendAccount(TCustomVexaTransaction& TR, TIBCustomDataSet& aRow) {
    const TSendAccount account = TSendAccount::Read(aRow);
    Tvx_Send_MailClient client;
    client.SetSessionLimits({account.MaxMailsPerSession, account.MinutesBeforeNewSession});
    {
        auto settings = MailService_Common_Settings(true);
        client.SetWorkingDir(settings->GetWorkingDirectory());
        client.SetTimeoutSec(settings->GetConnectionTimeOut());
    }
    client.SetXMailer("VEXA-Mailservice");
    client.SetServer(account.Server);
    client.SetPort(account.Port);
    client.SetUserName(account.UserName);
    client.SetSenderAddress(account.SenderAddress);
    client.SetSenderName(account.SenderName);
    client.SetProtocol(account.Protocol);
    client.SetAuthType(account.AuthType);
    client.SetConnectType(account.ConnectType);
    client.SetSocksProxyServer(account.ProxyServer);
    client.SetSocksProxyPort(account.ProxyPort);
    client.SetSocksProxyUser(account.ProxyUser);
    client.SetSocksProxyPassword(account.ProxyPassword);
    client.SetProxyProtocol(account.ProxyProtocol);
    client.SetStopRequested([this] { return Terminated(); });
    // Each mail's outcome is stored while the next mail's envelope goes out; the next
    // mail's content waits for the commit, so a mail is never delivered before the
    // outcome of the one before it is final.
    client.SetOverlapAfterSend(true);
    client.SetExceptionAction([this](Tvx_Custom_MailClient&, const std::exception& e) { LogClientException(e); });
    const long timeoutSec = client.TimeoutSec();
    client.SetQueryPasswordAction([&TR, &account, timeoutSec](Tvx_Custom_MailClient&, std::string& aPassword) {
        aPassword = account.OutboxType == 2
                        ? QueryAccountAccessToken(TR, account.DomainKey, account.DomainProperties,
                                                  account.ParameterSet, "outbox", timeoutSec)
                        : account.UserPassword;
    });

    TAccountPass pass{TR, account, client, {}, false, 0, -1, TConnectionLastItemSent(GUID())};
    pass.ExtendedLogging = MailService_Common_Settings(true)->GetExtendedLogging();
    // The mails go in batches, so memory does not grow with the queue; a batch is one
    // session's worth when the account limits its sessions (the client then pauses after
    // each batch as it would inside one long list).
    const int batchSize = account.MaxMailsPerSession > 0 ? account.MaxMailsPerSession : kBatchSize;
    std::int64_t afterKey = std::numeric_limits<std::int64_t>::min();
    for (;;) {
        client.Messages().Clear();
        const int added = AddSendItems(TR, client, account, batchSize, afterKey);
        if (added == 0) break;
        for (const auto& item : client.Messages())
            item->SetAfterSendAction([this, &pass](MailOut::TMail&, Tvx_MailClient_SendMessageItem& aItem) {
                StoreSendResult(pass, aItem);
            });
        const std::int64_t recordedBefore = pass.Recorded;
        client.SendMails();
        // A mail whose outcome was not recorded stays queued and would come back in the
        // next batch at once: the account ends with this batch and tries again next cycle.
        if (added < batchSize || !pass.StoreFailure.empty() || Terminated() || pass.Recorded - recordedBefore < added)
            break;
    }
    if (!pass.StoreFailure.empty()) EVexaMailServiceServiceException::RaiseException(pass.StoreFailure);
    TR.CommitRetaining();
}

int TVEXA_MailService_Send_WorkerThread::AddSendItems(TCustomVexaTransaction& TR, Tvx_Send_MailClient& aClient,
                                                     const TSendAccount& aAccount, int aBatchSize,
                                                     std::int64_t& aAfterKey) {
    int added = 0;
    TR.UseQuery(workersql::kSendMessages,
                {aAccount.AccountKey, kQueued, kSentOrFailed, aAfterKey, aBatchSize}, [&](TIBQuery& rows) {
        for (rows.First(); !rows.Eof(); rows.Next()) {
            ++added;
            const int index = aClient.Messages().AddUnhandledItem(std::string());
            auto& item = *aClient.Messages()[index];
            item.SetTag(rows.FieldByName("INCKEY").AsInt64());
            aAfterKey = std::max(aAfterKey, item.Tag());
            if (rows.FieldByName("IS_TEST").AsInteger() != 0) {
                item.SetDataObject(std::make_unique<TSendHelpData>(rows.FieldByName("ADDRESS_FOR_SEND").AsString()));
                item.SetBeforeSendAction([](MailOut::TMail& aMail, Tvx_MailClient_SendMessageItem& aItem) {
                    const auto* help = dynamic_cast<const TSendHelpData*>(aItem.DataObject());
                    if (!help) return;
                    // Every recipient of the raw message (To, Cc, Bcc) goes; only the
                    // test address remains.
                    aMail.ClearRecipient();
                    aMail.AddRecipient("", help->AddressForSend, MailOut::rkTo);
                    aMail.SetReplyTo(help->AddressForSend);
                });
            }
            std::istringstream blob(rows.FieldByName("BLOBDATA").AsBytes());
            item.LoadFromStream(blob);
        }
    });
    return added;
}

void TVEXA_MailService_Send_WorkerThread::StoreSendResult(TAccountPass& aPass, Tvx_MailClient_SendMessageItem& aItem) {
    std::string lastError;
    bool stored = false;
    for (int attempt = 1; attempt <= kStoreAttempts && !stored; ++attempt) {
        try {
            StoreOutcome(aPass, aItem);
            // The record of this mail is final before the next one goes out.
            aPass.TR.CommitRetaining();
            stored = true;
        } catch (const std::exception& e) {
            lastError = e.what();
            try {
                aPass.TR.RollbackRetaining();
            } catch (const std::exception& r) {
                lastError += "\r\n" + std::string(r.what());
                break;
            }
        }
    }
    if (!stored) {
        aPass.StoreFailure = Format("The outcome of shipping item %d could not be stored: %s",
                                    {aItem.Tag(), lastError});
        aPass.Client.StopSending();
        return;
    }
    ++aPass.Recorded;
    aPass.LastItemSent = aItem.Tag();
    WriteLastItemSent(aPass);
    if (aPass.ExtendedLogging)
        EventLog_Information(
            "Send message status info ",
            Format("\r\nShippingItemKey: %d", {aItem.Tag()}) + "\r\nlServer: " + aPass.Account.Server +
                "\r\nUserName: " + aPass.Account.UserName + "\r\nGUID: " + GUIDText() + "\r\nDatabase: " +
                ServerName() + ":" + DatabaseFile(),
            TVexaMail_Service_Tools::LogDataFixPasswordVisibility(aItem.SendProtocol()));
    // A stop request ends the account after the mail in hand is recorded.
    if (Terminated()) aPass.Client.StopSending();
}

void TVEXA_MailService_Send_WorkerThread::StoreOutcome(TAccountPass& aPass, Tvx_MailClient_SendMessageItem& aItem) {
    std::int64_t documentKey = 0;
    try {
        documentKey = aPass.Statements.SelectValue(workersql::kStatusDocument, {DbBytes{aItem.SendProtocol()}}).AsInt64();
    } catch (const std::exception& e) {
        // The outcome itself still counts; the status-info row then names document 0.
        EventLog_Error("VEXA MailService", "The status document of a sent mail could not be stored",
                       Format("ShippingItemKey: %d\r\n", {aItem.Tag()}) + e.what());
    }
    RecordShippingItemOutcome(aPass.Statements, aItem.Tag(), aItem.SendResult() == 0 ? 4 : 8, documentKey,
                              aItem.MessageID());
}

void TVEXA_MailService_Send_WorkerThread::LogClientException(const std::exception& aException) {
    EventLog_Error("VEXA MailService", ExceptionClassName(aException) + " raised", aException.what());
}

}  // namespace vexa
