#include "mailservice/workers/SendWorkerThread.h"

#include <sstream>

#include "framework/core/Format.h"
#include "mailservice/core/Exceptions.h"
#include "mailservice/core/MailServiceTools.h"
#include "mailservice/mailout/Mail.h"
#include "mailservice/oauth/AccountAccessToken.h"
#include "mailservice/settings/CommonSettings.h"
#include "mailservice/settings/CommonSettingsFactory.h"
#include "mailservice/settings/StoredSettings.h"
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
// Mails read from the database at a time.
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
    bool ExtendedLogging = false;
    // The last recorded item (written to the registry with each one).
    std::int64_t LastItemSent = -1;
    TConnectionLastItemSent LastItemSentValue;
    // The outcome's statements, prepared once per account pass: a prepared statement
    // outlives the per-mail commits (they retain the transaction).
    TPreparedStatements Statements{TR};
    // The account's mails; the next batch is read ahead while one is sent.
    TSendBatchReader* Batches = nullptr;
};

TVEXA_MailService_Send_WorkerThread::TVEXA_MailService_Send_WorkerThread(
    platform::Service* aService, const TGUID& aGUID, std::shared_ptr<TUnrecordedOutcomes> aUnrecorded)
    : TVEXA_MailService_NativeSend_WorkerThread(aService, aGUID),
      FUnrecorded(std::move(aUnrecorded)),
      FBatchSize(kBatchSize) {}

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
    FFailedInARow.clear();
    FHaltedItems.clear();
    FHaltError.clear();
    try {
        FUnrecorded->BelongTo(ServerName() + ":" + DatabaseFile());
        UseTransaction([this](TCustomVexaTransaction& TR) {
            // The mails already out come first: while their outcome cannot be stored, no
            // new mail goes out whose outcome would be lost alike.
            if (StoreUnrecordedOutcomes(TR))
                TR.UseQuery(workersql::kSendAccounts, {workersql::kQueued, workersql::kSentOrFailed},
                            [&](TIBQuery& accounts) { SendAccountMails(TR, accounts); });
            if (!FHaltedItems.empty())
                EventLog_Error("VEXA MailService",
                               OutcomesOfShippingItems(FHaltedItems) +
                                   " could not be stored: the database refused the outcome of each of them, so no "
                                   "further mail of this connection is sent in this cycle",
                               "GUID: " + GUIDText() + "\r\nDatabase: " + ServerName() + ":" + DatabaseFile() +
                                   "\r\n" + FHaltError);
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
        // The general values alone, not the settings of every connection and its periods.
        const TStoredCommon stored = ReadStoredCommonNow();
        client.SetWorkingDir(stored.WorkingDirectory.value_or(""));
        client.SetTimeoutSec(TMailService_Common_Settings::ClampConnectionTimeOut(
            stored.ConnectionTimeOut.value_or(TMailService_Common_Settings::DefaultConnectionTimeOut)));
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
    // Each mail's outcome is stored and committed while the next mail's envelope goes out,
    // and at the latest before its content does: a mail is never delivered before the
    // outcome of the one before it is committed or known to be unrecordable (two such
    // records in a row hold the next mail back, see CommitOutcomeStep).
    client.SetOverlapAfterSend(true);
    client.SetExceptionAction(
        [this, &client](Tvx_Custom_MailClient&, const std::exception& e) { LogClientException(client, e); });
    const long timeoutSec = client.TimeoutSec();
    // A stop ends a token request that waits for its endpoint (the mails stay queued).
    client.SetQueryPasswordAction([this, &TR, &account, timeoutSec](Tvx_Custom_MailClient&, std::string& aPassword) {
        aPassword = account.OutboxType == 2
                        ? QueryAccountAccessToken(TR, account.DomainKey, account.DomainProperties,
                                                  account.ParameterSet, "outbox", timeoutSec,
                                                  [this] { return Terminated(); })
                        : account.UserPassword;
    });

    TAccountPass pass{TR, account, client, false, -1, TConnectionLastItemSent(GUID())};
    pass.ExtendedLogging = ReadStoredCommonNow().ExtendedLogging.value_or(false);
    pass.Statements.WaitForLocks([this] { return Terminated(); }, kLockWait);
    // The mails are read in batches, so memory does not grow with the queue, and all go
    // in one call of the client: one session (as the account's limits split it) and one
    // final error for the account's pass.
    TSendBatchReader batches(
        pass.Statements, account.AccountKey, FBatchSize,
        [this](Tvx_MailClient_SendMessageItems& aList, TIBSQL& aRow) { AddSendItem(aList, aRow); });
    pass.Batches = &batches;
    bool moreRows = true;
    std::exception_ptr readFailure;
    // The next batch in the client's list; false when the queue is through.
    auto takeBatch = [&]() -> bool {
        try {
            while (moreRows && !Terminated() && !CycleHalted()) {
                moreRows = batches.Take(client.Messages()) == batches.BatchSize();
                if (client.Messages().Empty()) {
                    // Every mail of it is waiting for its record: on with the next batch.
                    if (moreRows) batches.Begin();
                    continue;
                }
                for (const auto& item : client.Messages()) {
                    // Weak: the item owns its action; the steps hold the item themselves.
                    std::weak_ptr<Tvx_MailClient_SendMessageItem> weak = item;
                    item->SetAfterSendAction(
                        [this, &pass, weak](MailOut::TMail&, Tvx_MailClient_SendMessageItem&) {
                            if (auto sent = weak.lock()) StoreSendResult(pass, sent);
                        });
                }
                if (moreRows) batches.Begin();  // read ahead while this batch goes out
                return true;
            }
        } catch (...) {
            readFailure = std::current_exception();
        }
        return false;
    };
    client.SetMoreMessagesAction(takeBatch);
    batches.Begin();
    if (takeBatch()) client.SendMails();
    pass.Batches = nullptr;
    if (readFailure) std::rethrow_exception(readFailure);
    TR.CommitRetaining();
}

void TVEXA_MailService_Send_WorkerThread::AddSendItem(Tvx_MailClient_SendMessageItems& aList,
                                                      TIBSQL& aRow) const {
    const std::int64_t key = aRow.FieldByName("INCKEY").AsInt64();
    // Delivered already; only its record is missing.
    if (!FUnrecorded->Empty() && FUnrecorded->Contains(key)) return;
    auto& item = *aList[aList.AddUnhandledItem(std::string())];
    item.SetTag(key);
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
    explicit TOutcome(Ivx_MailClient_SendMessageItem aItem) : Item(std::move(aItem)) {}
    // Held here: the client's list may have moved on to the next batch.
    Ivx_MailClient_SendMessageItem Item;
    // Set when a step of the first attempt raised; the attempts after it are made whole.
    bool Failed = false;
    std::string LastError;
    std::string DocumentError;  // the status document could not be stored
    bool Stored = false;        // the whole record is committed
    bool StateOnly = false;     // only the state bit and its mirror are
};

void TVEXA_MailService_Send_WorkerThread::StoreSendResult(TAccountPass& aPass,
                                                          const Ivx_MailClient_SendMessageItem& aItem) {
    // Steps that fit into the waits for the server's replies: the record (status document
    // and outcome row) and its commit while the next mail's envelope is answered, and at
    // the latest before its content goes out; a row of the next batch, the registry value
    // and the log entries while its content is answered.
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
    const auto& item = *aOutcome.Item;
    try {
        aOutcome.DocumentError = RecordOutcome(aPass.Statements, item.Tag(), item.SendResult(),
                                               item.MessageID(), item.SendProtocol());
    } catch (const std::exception& e) {
        aOutcome.Failed = true;
        aOutcome.LastError = e.what();
    }
}

void TVEXA_MailService_Send_WorkerThread::CommitOutcomeStep(TAccountPass& aPass, TOutcome& aOutcome) {
    const auto& item = *aOutcome.Item;
    if (!aOutcome.Failed) {
        try {
            aPass.TR.CommitRetaining();
            aOutcome.Stored = true;
        } catch (const std::exception& e) {
            aOutcome.Failed = true;
            aOutcome.LastError = e.what();
        }
    }
    if (!aOutcome.Stored) aOutcome.Stored = RetryStore(aPass, aOutcome);
    // What the record holds besides the state must not cost the state: without it the
    // mail would stay queued and go out again.
    if (!aOutcome.Stored)
        aOutcome.StateOnly =
            StoreStateOnly(aPass.Statements, item.Tag(), item.SendResult(), aOutcome.LastError);
    if (aOutcome.Stored) aPass.LastItemSent = item.Tag();
    if (aOutcome.Stored || aOutcome.StateOnly) {
        FFailedInARow.clear();
    } else {
        // Delivered, yet the database keeps it queued: while the service runs it is not
        // sent again, and each cycle tries to record it first.
        FUnrecorded->Remember({item.Tag(), item.SendResult(), item.MessageID(), item.SendProtocol(),
                               aPass.Account.Server, aPass.Account.UserName});
        RecordFailed(item.Tag(), aOutcome.LastError);
    }
    // The next mail's envelope may be out already; its content is held back (the client
    // ends the call) when the cycle halted, or on a stop once the mail in hand is
    // recorded as far as it can be.
    if (CycleHalted() || Terminated()) aPass.Client.StopSending();
}

bool TVEXA_MailService_Send_WorkerThread::RetryStore(TAccountPass& aPass, TOutcome& aOutcome) {
    const auto& item = *aOutcome.Item;
    for (int attempt = 2; attempt <= kStoreAttempts && !Terminated(); ++attempt) {
        try {
            aPass.TR.RollbackRetaining();
        } catch (const std::exception& r) {
            aOutcome.LastError += "\r\n" + std::string(r.what());
            return false;
        }
        try {
            aOutcome.DocumentError = RecordOutcome(aPass.Statements, item.Tag(), item.SendResult(),
                                                   item.MessageID(), item.SendProtocol());
            aPass.TR.CommitRetaining();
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

void TVEXA_MailService_Send_WorkerThread::RecordFailed(std::int64_t aTag, const std::string& aError) {
    FFailedInARow.push_back(aTag);
    if (FFailedInARow.size() >= 2 && !CycleHalted()) Halt(FFailedInARow, aError);
}

void TVEXA_MailService_Send_WorkerThread::Halt(const std::vector<std::int64_t>& aTags, const std::string& aError) {
    FHaltedItems = aTags;
    FHaltError = aError;
}

bool TVEXA_MailService_Send_WorkerThread::StoreStateOnly(TPreparedStatements& aStatements, std::int64_t aTag,
                                                         std::int32_t aSendResult, std::string& aError) {
    try {
        SetShippingItemState(aStatements, aTag, aSendResult == 0 ? 4 : 8);
        aStatements.Transaction().CommitRetaining();
        return true;
    } catch (const std::exception& e) {
        aError += "\r\n" + std::string(e.what());
    }
    try {
        aStatements.Transaction().RollbackRetaining();
    } catch (const std::exception& r) {
        aError += "\r\n" + std::string(r.what());
    }
    return false;
}

void TVEXA_MailService_Send_WorkerThread::FollowUpStep(TAccountPass& aPass, TOutcome& aOutcome) {
    const auto& item = *aOutcome.Item;
    // A mail of the next batch for each mail sent: the batch is read by the time this one
    // is through.
    if (aPass.Batches) aPass.Batches->ReadAhead();
    // The mail's entries in the order its record made them, before any of the next mail.
    if (!aOutcome.DocumentError.empty()) ReportRecorded(item.Tag(), {}, {}, {}, aOutcome.DocumentError, false);
    if (aOutcome.StateOnly) {
        WriteClientException(EVexaMailServiceServiceException(
            Format("The outcome of shipping item %d was stored without its status information: %s",
                   {item.Tag(), aOutcome.LastError})));
        return;
    }
    if (!aOutcome.Stored) {
        EventLog_Error(
            "VEXA MailService",
            Format("The outcome of shipping item %d could not be stored; the mail is not sent again "
                   "while the service runs, and its outcome is stored as soon as the database takes it",
                   {item.Tag()}),
            aOutcome.LastError);
        return;
    }
    // The value names the last recorded item; a later mail's record may have come first.
    if (aPass.LastItemSent == item.Tag()) WriteLastItemSent(aPass);
    ReportRecorded(item.Tag(), aPass.Account.Server, aPass.Account.UserName, item.SendProtocol(), {},
                   aPass.ExtendedLogging);
}

void TVEXA_MailService_Send_WorkerThread::ReportRecorded(std::int64_t aTag, const std::string& aServer,
                                                         const std::string& aUserName,
                                                         const std::string& aSendProtocol,
                                                         const std::string& aDocumentError, bool aExtendedLogging) {
    if (!aDocumentError.empty())
        EventLog_Error("VEXA MailService", "The status document of a sent mail could not be stored",
                       Format("ShippingItemKey: %d\r\n", {aTag}) + aDocumentError);
    if (aExtendedLogging)
        EventLog_Information("Send message status info ",
                             Format("\r\nShippingItemKey: %d", {aTag}) + "\r\nlServer: " + aServer +
                                 "\r\nUserName: " + aUserName + "\r\nGUID: " + GUIDText() +
                                 "\r\nDatabase: " + ServerName() + ":" + DatabaseFile(),
                             TVexaMail_Service_Tools::LogDataFixPasswordVisibility(aSendProtocol));
}

std::string TVEXA_MailService_Send_WorkerThread::RecordOutcome(TPreparedStatements& aStatements,
                                                               std::int64_t aTag, std::int32_t aSendResult,
                                                               const std::string& aMessageID,
                                                               const std::string& aSendProtocol) {
    std::int64_t documentKey = 0;
    std::string documentError;
    try {
        documentKey = aStatements.SelectValue(workersql::kStatusDocument, {DbBytes{aSendProtocol}}).AsInt64();
    } catch (const std::exception& e) {
        // The outcome itself still counts; the status-info row then names document 0.
        documentError = e.what();
    }
    RecordShippingItemOutcome(aStatements, aTag, aSendResult == 0 ? 4 : 8, documentKey, aMessageID);
    return documentError;
}

bool TVEXA_MailService_Send_WorkerThread::StoreUnrecordedOutcomes(TCustomVexaTransaction& TR) {
    if (FUnrecorded->Empty()) return true;
    TPreparedStatements statements(TR);
    statements.WaitForLocks([this] { return Terminated(); }, kLockWait);
    const bool extendedLogging = ReadStoredCommonNow().ExtendedLogging.value_or(false);
    std::vector<std::int64_t> stillKept;
    std::string lastError;
    auto storedLate = [this](std::int64_t aTag) {
        FUnrecorded->Forget(aTag);
        FFailedInARow.clear();
        EventLog_Information(
            "VEXA MailService",
            Format("The outcome of shipping item %d was stored late, after the database had refused it", {aTag}),
            "GUID: " + GUIDText() + "\r\nDatabase: " + ServerName() + ":" + DatabaseFile());
    };
    for (const auto& outcome : FUnrecorded->All()) {
        if (Terminated()) return false;
        std::string error;
        std::string documentError;
        try {
            documentError = RecordOutcome(statements, outcome.Tag, outcome.SendResult, outcome.MessageID,
                                          outcome.SendProtocol);
            TR.CommitRetaining();
        } catch (const std::exception& e) {
            error = e.what();
        }
        if (error.empty()) {
            // What a record stored at once leaves, then the word that it came late.
            ReportRecorded(outcome.Tag, {}, {}, {}, documentError, false);
            try {
                WriteConnectionLastItemSent(GUID(), outcome.Tag);
            } catch (const std::exception& e) {
                EventLog_Error("VEXA MailService", "LastItemSent could not be written", e.what());
            }
            ReportRecorded(outcome.Tag, outcome.Server, outcome.UserName, outcome.SendProtocol, {}, extendedLogging);
            storedLate(outcome.Tag);
            continue;
        }
        try {
            TR.RollbackRetaining();
        } catch (const std::exception&) {
            return false;  // the cycle's own work fails alike and says why
        }
        if (StoreStateOnly(statements, outcome.Tag, outcome.SendResult, error)) {
            WriteClientException(EVexaMailServiceServiceException(
                Format("The outcome of shipping item %d was stored without its status information: %s",
                       {outcome.Tag, error})));
            storedLate(outcome.Tag);
            continue;
        }
        // Still kept, without a further entry of its own; it counts towards a halt.
        stillKept.push_back(outcome.Tag);
        lastError = error;
        FFailedInARow.push_back(outcome.Tag);
    }
    // One kept mail may be refused by its own row (a trigger); two or more are the
    // database's refusal: nothing new goes out in this cycle.
    if (stillKept.size() >= 2) Halt(stillKept, lastError);
    return !CycleHalted() && !Terminated();
}

void TVEXA_MailService_Send_WorkerThread::LogClientException(Tvx_Send_MailClient& aClient,
                                                             const std::exception& aException) {
    // Queued behind the steps of the mail it concerns (its record and status entry), so
    // the mail's entries come in their order and before any of the next mail; without
    // steps waiting it is written at once.
    aClient.QueueAfterSendStep(TAfterSendStepKind::AnyTime, [this, className = ExceptionClassName(aException),
                                                             message = std::string(aException.what())] {
        WriteClientException(className, message);
    });
}

void TVEXA_MailService_Send_WorkerThread::WriteClientException(const std::exception& aException) {
    WriteClientException(ExceptionClassName(aException), aException.what());
}

void TVEXA_MailService_Send_WorkerThread::WriteClientException(const std::string& aClassName,
                                                               const std::string& aMessage) {
    EventLog_Error("VEXA MailService", aClassName + " raised", aMessage);
}

}  // namespace vexa
