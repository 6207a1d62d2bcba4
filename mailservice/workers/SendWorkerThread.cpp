#include "mailservice/workers/SendWorkerThread.h"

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
#include "mailservice/workers/SendBatchReader.h"
#include "mailservice/workers/ShippingItemState.h"
#include "mailservice/workers/WorkerStatements.h"

namespace vexa {

namespace {

// Attempts to store one outcome before the account's cycle gives up (a lock time-out of
// a concurrent editor, for instance).
constexpr int kStoreAttempts = 3;
// Mails read from the database at a time when the account does not limit its sessions.
constexpr int kBatchSize = 500;

}  // namespace

std::int64_t TVEXA_MailService_CustomSend_WorkerThread::GetInterval() {
    return static_cast<std::int64_t>(ConnectionValue(&IConnectionItem::GetSendIntervalMinutes, 1)) * 60000;
}

// What an account's pass shares with the after-send actions and the steps they queue,
// which the client runs on this thread while the next mail goes out.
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
    // The account's mails; the next batch is read ahead while one is sent.
    TSendBatchReader* Batches = nullptr;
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
            TR.UseQuery(workersql::kSendAccounts, {workersql::kQueued, workersql::kSentOrFailed},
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
    // A stop ends a token request that waits for its endpoint (the mails stay queued).
    client.SetQueryPasswordAction([this, &TR, &account, timeoutSec](Tvx_Custom_MailClient&, std::string& aPassword) {
        aPassword = account.OutboxType == 2
                        ? QueryAccountAccessToken(TR, account.DomainKey, account.DomainProperties,
                                                  account.ParameterSet, "outbox", timeoutSec,
                                                  [this] { return Terminated(); })
                        : account.UserPassword;
    });

    TAccountPass pass{TR, account, client, {}, false, 0, -1, TConnectionLastItemSent(GUID())};
    pass.ExtendedLogging = MailService_Common_Settings(true)->GetExtendedLogging();
    // The mails go in batches, so memory does not grow with the queue; a batch is one
    // session's worth when the account limits its sessions (the client then pauses after
    // each batch as it would inside one long list).
    const int batchSize = account.MaxMailsPerSession > 0 ? account.MaxMailsPerSession : kBatchSize;
    TSendBatchReader batches(pass.Statements, account.AccountKey, batchSize, &AddSendItem);
    pass.Batches = &batches;
    batches.Begin();
    for (;;) {
        const int added = batches.Take(client.Messages());
        if (added == 0) break;
        for (const auto& item : client.Messages())
            item->SetAfterSendAction([this, &pass](MailOut::TMail&, Tvx_MailClient_SendMessageItem& aItem) {
                StoreSendResult(pass, aItem);
            });
        const std::int64_t recordedBefore = pass.Recorded;
        batches.Begin();  // read ahead while this batch goes out
        client.SendMails();
        // A mail whose outcome was not recorded stays queued and would come back in the
        // next batch at once: the account ends with this batch and tries again next cycle.
        if (added < batchSize || !pass.StoreFailure.empty() || Terminated() || pass.Recorded - recordedBefore < added)
            break;
    }
    if (!pass.StoreFailure.empty()) EVexaMailServiceServiceException::RaiseException(pass.StoreFailure);
    TR.CommitRetaining();
}

void TVEXA_MailService_Send_WorkerThread::AddSendItem(Tvx_MailClient_SendMessageItems& aList, TIBSQL& aRow) {
    auto& item = *aList[aList.AddUnhandledItem(std::string())];
    item.SetTag(aRow.FieldByName("INCKEY").AsInt64());
    if (aRow.FieldByName("IS_TEST").AsInteger() != 0) {
        item.SetDataObject(std::make_unique<TSendHelpData>(aRow.FieldByName("ADDRESS_FOR_SEND").AsString()));
        item.SetBeforeSendAction([](MailOut::TMail& aMail, Tvx_MailClient_SendMessageItem& aItem) {
            const auto* help = dynamic_cast<const TSendHelpData*>(aItem.DataObject());
            if (!help) return;
            // Every recipient of the raw message (To, Cc, Bcc) goes; only the test
            // address remains.
            aMail.ClearRecipient();
            aMail.AddRecipient("", help->AddressForSend, MailOut::rkTo);
            aMail.SetReplyTo(help->AddressForSend);
        });
    }
    std::istringstream blob(aRow.FieldByName("BLOBDATA").AsBytes());
    item.LoadFromStream(blob);
}

// One mail's outcome on its way into the database.
struct TVEXA_MailService_Send_WorkerThread::TOutcome {
    explicit TOutcome(Tvx_MailClient_SendMessageItem& aItem) : Item(aItem) {}
    Tvx_MailClient_SendMessageItem& Item;
    // Set when a step of the first attempt raised; the attempts after it are made whole.
    bool Failed = false;
    std::string LastError;
    bool Stored = false;
};

void TVEXA_MailService_Send_WorkerThread::StoreSendResult(TAccountPass& aPass, Tvx_MailClient_SendMessageItem& aItem) {
    // Steps that fit into the waits for the server's replies: the record (status document
    // and outcome row) and its commit while the next mail's envelope is answered, before
    // its content; a row of the next batch, the registry value and the log entry while
    // its content is.
    auto outcome = std::make_shared<TOutcome>(aItem);
    using TStep = void (TVEXA_MailService_Send_WorkerThread::*)(TAccountPass&, TOutcome&);
    auto queue = [&](TAfterSendStepKind aKind, TStep aStep) {
        aPass.Client.QueueAfterSendStep(aKind, [this, &aPass, outcome, aStep] { (this->*aStep)(aPass, *outcome); });
    };
    queue(TAfterSendStepKind::BeforeNextContent, &TVEXA_MailService_Send_WorkerThread::RecordOutcomeStep);
    queue(TAfterSendStepKind::BeforeNextContent, &TVEXA_MailService_Send_WorkerThread::CommitOutcomeStep);
    queue(TAfterSendStepKind::AnyTime, &TVEXA_MailService_Send_WorkerThread::FollowUpStep);
}

void TVEXA_MailService_Send_WorkerThread::RecordOutcomeStep(TAccountPass& aPass, TOutcome& aOutcome) {
    try {
        RecordOutcome(aPass, aOutcome.Item);
    } catch (const std::exception& e) {
        aOutcome.Failed = true;
        aOutcome.LastError = e.what();
    }
}

void TVEXA_MailService_Send_WorkerThread::CommitOutcomeStep(TAccountPass& aPass, TOutcome& aOutcome) {
    if (!aOutcome.Failed) {
        try {
            // The record of this mail is final before the next one can be delivered.
            aPass.TR.CommitRetaining();
            aOutcome.Stored = true;
        } catch (const std::exception& e) {
            aOutcome.Failed = true;
            aOutcome.LastError = e.what();
        }
    }
    if (!aOutcome.Stored && !RetryStore(aPass, aOutcome)) {
        aPass.StoreFailure = Format("The outcome of shipping item %d could not be stored: %s",
                                    {aOutcome.Item.Tag(), aOutcome.LastError});
        aPass.Client.StopSending();
        return;
    }
    ++aPass.Recorded;
    aPass.LastItemSent = aOutcome.Item.Tag();
    // A stop request ends the account after the mail in hand is recorded.
    if (Terminated()) aPass.Client.StopSending();
}

bool TVEXA_MailService_Send_WorkerThread::RetryStore(TAccountPass& aPass, TOutcome& aOutcome) {
    for (int attempt = 2; attempt <= kStoreAttempts; ++attempt) {
        try {
            aPass.TR.RollbackRetaining();
        } catch (const std::exception& r) {
            aOutcome.LastError += "\r\n" + std::string(r.what());
            return false;
        }
        try {
            RecordOutcome(aPass, aOutcome.Item);
            aPass.TR.CommitRetaining();
            aOutcome.Stored = true;
            return true;
        } catch (const std::exception& e) {
            aOutcome.LastError = e.what();
        }
    }
    // The last attempt's work goes, so that nothing half-recorded is committed later.
    try {
        aPass.TR.RollbackRetaining();
    } catch (const std::exception& r) {
        aOutcome.LastError += "\r\n" + std::string(r.what());
    }
    return false;
}

void TVEXA_MailService_Send_WorkerThread::FollowUpStep(TAccountPass& aPass, TOutcome& aOutcome) {
    // A mail of the next batch for each mail sent: the batch is read by the time this one
    // is through.
    if (aPass.Batches) aPass.Batches->ReadAhead();
    if (!aOutcome.Stored) return;
    // The value names the last recorded item; a later mail's record may have come first.
    if (aPass.LastItemSent == aOutcome.Item.Tag()) WriteLastItemSent(aPass);
    if (aPass.ExtendedLogging)
        EventLog_Information(
            "Send message status info ",
            Format("\r\nShippingItemKey: %d", {aOutcome.Item.Tag()}) + "\r\nlServer: " + aPass.Account.Server +
                "\r\nUserName: " + aPass.Account.UserName + "\r\nGUID: " + GUIDText() + "\r\nDatabase: " +
                ServerName() + ":" + DatabaseFile(),
            TVexaMail_Service_Tools::LogDataFixPasswordVisibility(aOutcome.Item.SendProtocol()));
}

void TVEXA_MailService_Send_WorkerThread::RecordOutcome(TAccountPass& aPass,
                                                        const Tvx_MailClient_SendMessageItem& aItem) {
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
