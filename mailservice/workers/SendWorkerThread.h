#pragma once
#include <memory>
#include <string>

#include "mailservice/mail/MessageItem.h"
#include "mailservice/mail/SendMailClient.h"
#include "mailservice/workers/CustomWorkerThread.h"
#include "mailservice/workers/SendAccount.h"
#include "mailservice/workers/UnrecordedOutcomes.h"

namespace vexa {

class TPreparedStatements;

// Send workers: the interval is the connection's send interval.
class TVEXA_MailService_CustomSend_WorkerThread : public TVEXA_MailService_SendAndReceive_CustomWorkerThread {
  public:
    using TVEXA_MailService_SendAndReceive_CustomWorkerThread::TVEXA_MailService_SendAndReceive_CustomWorkerThread;

  protected:
    std::int64_t GetInterval() override;
};

class TVEXA_MailService_NativeSend_WorkerThread : public TVEXA_MailService_CustomSend_WorkerThread {
  public:
    using TVEXA_MailService_CustomSend_WorkerThread::TVEXA_MailService_CustomSend_WorkerThread;
};

// The address a test message goes to instead of its own recipients.
class TSendHelpData : public TMessageItemDataObject {
  public:
    explicit TSendHelpData(std::string aAddressForSend) : AddressForSend(std::move(aAddressForSend)) {}
    std::string AddressForSend;
};

// Each cycle sends the connection's queued mails account by account and records every
// outcome: the item's state bit (4 sent, 8 failed) mirrored to its folder item, a status
// document with the send protocol, a status-info row, the Message-ID's hash and the
// connection's "LastItemSent". The record of each mail is committed as soon as it is
// stored, so a crash or a stop never loses a mail that reached the server; a failing
// account is undone to its last commit, logged, and the next account is served.
//
// When the record cannot be stored whole, the state bit and its mirror are stored on
// their own (the rest is reported); when even they cannot be, the mail is kept in
// aUnrecorded: left out of the sends and recorded as soon as the database takes it.
class TVEXA_MailService_Send_WorkerThread : public TVEXA_MailService_NativeSend_WorkerThread {
  public:
    TVEXA_MailService_Send_WorkerThread(
        platform::Service* aService, const TGUID& aGUID,
        std::shared_ptr<TUnrecordedOutcomes> aUnrecorded = std::make_shared<TUnrecordedOutcomes>());

    std::string ClassName() const override { return "TVEXA_MailService_Send_WorkerThread"; }
    // One send cycle (also for tests and tools that run a cycle without the thread).
    void RunCycle() { InternalExecute(); }
    // Test seam: how many of an account's mails are read from the database at a time.
    void SetBatchSize(int aBatchSize) { FBatchSize = aBatchSize; }

  protected:
    void InternalExecute() override;
    std::int64_t GetStateMask() const override { return 0x10000; }

  private:
    struct TAccountPass;
    struct TOutcome;

    void SendAccountMails(TCustomVexaTransaction& TR, TIBCustomDataSet& aAccounts);
    void SendAccount(TCustomVexaTransaction& TR, TIBCustomDataSet& aRow);
    // The send item of one row of the account's pending mails; none for a mail whose
    // outcome is waiting to be stored.
    void AddSendItem(Tvx_MailClient_SendMessageItems& aList, TIBSQL& aRow) const;
    // The after-send action: queues the steps below, which the client runs while the next
    // mail's envelope goes out.
    void StoreSendResult(TAccountPass& aPass, const Ivx_MailClient_SendMessageItem& aItem);
    // The status document and the outcome row (the item's state, mirrored to its folder
    // item, and its link to the status-info row).
    void RecordOutcomeStep(TAccountPass& aPass, TOutcome& aOutcome);
    void CommitOutcomeStep(TAccountPass& aPass, TOutcome& aOutcome);
    // What may follow the record: a row of the next batch, LastItemSent, the log entries.
    void FollowUpStep(TAccountPass& aPass, TOutcome& aOutcome);
    // The attempts after a failed first one, each whole and in line; true when one stored.
    // Rolled back when none did.
    bool RetryStore(TAccountPass& aPass, TOutcome& aOutcome);
    // The state bit and its mirror alone, committed; true when they are.
    bool StoreStateOnly(TPreparedStatements& aStatements, std::int64_t aTag, std::int32_t aSendResult,
                        std::string& aError);
    // The status document (an error of its own comes back as text, document 0 then) and
    // the outcome row; raises what the outcome row raises.
    std::string RecordOutcome(TPreparedStatements& aStatements, std::int64_t aTag, std::int32_t aSendResult,
                              const std::string& aMessageID, const std::string& aSendProtocol);
    // Another try for the mails whose outcome an earlier cycle could not store.
    void StoreUnrecordedOutcomes(TCustomVexaTransaction& TR);
    void WriteLastItemSent(TAccountPass& aPass);
    // The exception action: its entry is written in turn with the mails' own entries.
    void LogClientException(Tvx_Send_MailClient& aClient, const std::exception& aException);
    void WriteClientException(const std::string& aClassName, const std::string& aMessage);
    void WriteClientException(const std::exception& aException);

    std::shared_ptr<TUnrecordedOutcomes> FUnrecorded;
    int FBatchSize;
};

}  // namespace vexa
