#pragma once
#include <memory>
#include <string>

#include "mailservice/mail/MessageItem.h"
#include "mailservice/mail/SendMailClient.h"
#include "mailservice/workers/CustomWorkerThread.h"
#include "mailservice/workers/SendAccount.h"

namespace vexa {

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
class TVEXA_MailService_Send_WorkerThread : public TVEXA_MailService_NativeSend_WorkerThread {
  public:
    using TVEXA_MailService_NativeSend_WorkerThread::TVEXA_MailService_NativeSend_WorkerThread;

    std::string ClassName() const override { return "TVEXA_MailService_Send_WorkerThread"; }
    // One send cycle (also for tests and tools that run a cycle without the thread).
    void RunCycle() { InternalExecute(); }

  protected:
    void InternalExecute() override;
    std::int64_t GetStateMask() const override { return 0x10000; }

  private:
    struct TAccountPass;
    struct TOutcome;

    void SendAccountMails(TCustomVexaTransaction& TR, TIBCustomDataSet& aAccounts);
    void SendAccount(TCustomVexaTransaction& TR, TIBCustomDataSet& aRow);
    // The send item of one row of the account's pending mails.
    static void AddSendItem(Tvx_MailClient_SendMessageItems& aList, TIBSQL& aRow);
    // The after-send action: queues the steps below, which the client runs while the next
    // mail's envelope goes out.
    void StoreSendResult(TAccountPass& aPass, Tvx_MailClient_SendMessageItem& aItem);
    // The status document and the outcome row (the item's state, mirrored to its folder
    // item, and its link to the status-info row).
    void RecordOutcomeStep(TAccountPass& aPass, TOutcome& aOutcome);
    void CommitOutcomeStep(TAccountPass& aPass, TOutcome& aOutcome);
    // What may follow the record: a row of the next batch, LastItemSent, the log entry.
    void FollowUpStep(TAccountPass& aPass, TOutcome& aOutcome);
    // The attempts after a failed first one, each whole and in line; true when one stored.
    bool RetryStore(TAccountPass& aPass, TOutcome& aOutcome);
    // The status document (its failure logged, document 0 then) and the outcome row;
    // raises what the outcome row raises.
    void RecordOutcome(TAccountPass& aPass, const Tvx_MailClient_SendMessageItem& aItem);
    void WriteLastItemSent(TAccountPass& aPass);
    void LogClientException(const std::exception& aException);
};

}  // namespace vexa
