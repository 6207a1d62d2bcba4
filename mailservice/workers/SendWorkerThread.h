#pragma once
#include <memory>
#include <string>
#include <vector>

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
// aUnrecorded: left out of the sends and recorded as soon as the database takes it (at
// the start of each cycle, before anything is sent). One such mail may be the mail's own
// fault (a trigger on its row); two in a row, or two kept mails that still cannot be
// stored, are the database's: the connection then sends nothing more in that cycle.
// A stop ends every wait of the record (lock waits included) within a second or so.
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
    bool CycleHalted() const override { return !FHaltedItems.empty(); }

  private:
    struct TAccountPass;
    struct TOutcome;

    void SendAccountMails(TCustomVexaTransaction& TR, TIBCustomDataSet& aAccounts);
    void SendAccount(TCustomVexaTransaction& TR, TIBCustomDataSet& aRow);
    // The send item of one row of the account's pending mails; none for a mail whose
    // outcome is waiting to be stored.
    void AddSendItem(Tvx_MailClient_SendMessageItems& aList, TIBSQL& aRow) const;
    // The after-send action: queues the steps below. The client runs the record and its
    // commit before the next mail's content goes out (in the waits for the replies to its
    // envelope, or at the latest before its content); only the follow-up step runs while
    // that content is answered.
    void StoreSendResult(TAccountPass& aPass, const Ivx_MailClient_SendMessageItem& aItem);
    // The status document and the outcome row (the item's state, mirrored to its folder
    // item, and its link to the status-info row).
    void RecordOutcomeStep(TAccountPass& aPass, TOutcome& aOutcome);
    // Commits the record (or what of it can be stored). A mail whose outcome cannot be
    // stored at all is kept; the second such record in a row halts the cycle, and the
    // mail waiting for its content (whose envelope went out meanwhile) is held back, so
    // the database's refusal costs no further mail.
    void CommitOutcomeStep(TAccountPass& aPass, TOutcome& aOutcome);
    // What may follow the record: a row of the next batch, LastItemSent, the log entries.
    void FollowUpStep(TAccountPass& aPass, TOutcome& aOutcome);
    // The attempts after a failed first one, each whole and in line; true when one stored.
    // Rolled back when none did. A stop request ends the attempts.
    bool RetryStore(TAccountPass& aPass, TOutcome& aOutcome);
    // The state bit and its mirror alone, committed; true when they are.
    bool StoreStateOnly(TPreparedStatements& aStatements, std::int64_t aTag, std::int32_t aSendResult,
                        std::string& aError);
    // The status document (an error of its own comes back as text, document 0 then) and
    // the outcome row; raises what the outcome row raises.
    std::string RecordOutcome(TPreparedStatements& aStatements, std::int64_t aTag, std::int32_t aSendResult,
                              const std::string& aMessageID, const std::string& aSendProtocol);
    // Another try for the mails whose outcome an earlier cycle could not store; false when
    // the cycle is to send nothing (a stop, or the cycle halted).
    bool StoreUnrecordedOutcomes(TCustomVexaTransaction& TR);
    // A record that could not be stored at all: counted in the row of failed records; the
    // second in a row halts the cycle.
    void RecordFailed(std::int64_t aTag, const std::string& aError);
    void Halt(const std::vector<std::int64_t>& aTags, const std::string& aError);
    // The entries of a record that was stored: the status-document error (when there is
    // one) and the status entry when extended logging asks for it. "LastItemSent" is
    // written before, by the caller (WriteLastItemSent).
    void ReportRecorded(std::int64_t aTag, const std::string& aServer, const std::string& aUserName,
                        const std::string& aSendProtocol, const std::string& aDocumentError, bool aExtendedLogging);
    void WriteLastItemSent(TAccountPass& aPass);
    // The exception action: its entry is written in turn with the mails' own entries.
    void LogClientException(Tvx_Send_MailClient& aClient, const std::exception& aException);
    void WriteClientException(const std::string& aClassName, const std::string& aMessage);
    void WriteClientException(const std::exception& aException);

    std::shared_ptr<TUnrecordedOutcomes> FUnrecorded;
    int FBatchSize;
    // The cycle's records that failed whole one after another, across its accounts (a
    // kept mail that still cannot be stored counts too); a stored record empties it.
    std::vector<std::int64_t> FFailedInARow;
    // The cycle sends nothing more: the mails whose records failed, and the last error.
    std::vector<std::int64_t> FHaltedItems;
    std::string FHaltError;
};

}  // namespace vexa
