#pragma once
#include <memory>
#include <optional>
#include <string>

#include "mailservice/mail/ReceiveMailClient.h"
#include "mailservice/workers/CustomWorkerThread.h"
#include "mailservice/workers/PreparedStatements.h"
#include "mailservice/workers/ReceiveAccount.h"

namespace vexa {

// Receive workers: the interval is the connection's receive interval.
class TVEXA_MailService_CustomReceive_WorkerThread : public TVEXA_MailService_SendAndReceive_CustomWorkerThread {
  public:
    using TVEXA_MailService_SendAndReceive_CustomWorkerThread::TVEXA_MailService_SendAndReceive_CustomWorkerThread;

  protected:
    std::int64_t GetInterval() override;
};

class TVEXA_MailService_NativeReceive_WorkerThread : public TVEXA_MailService_CustomReceive_WorkerThread {
  public:
    using TVEXA_MailService_CustomReceive_WorkerThread::TVEXA_MailService_CustomReceive_WorkerThread;
};

// Each cycle walks the accounts whose inbox is on: deletes on the server what the
// database marks for expunging, fetches the new messages (skipping the UIDLs already
// stored, except for POP3), links delivery reports to the mail they name and stores
// every other mail through the database's procedure, then brings the folder preload
// table up to date. A mail that cannot be stored is logged and the next one follows; a
// failing account is undone to its last commit, logged, and the next account is served.
// A stop request ends the cycle between two messages rather than after the mailbox: the
// account's pass ends as usual and its commit keeps what was stored (systemctl stop
// must not wait for a large mailbox, nor lose what it fetched).
class TVEXA_MailService_Receive_WorkerThread : public TVEXA_MailService_NativeReceive_WorkerThread {
  public:
    using TVEXA_MailService_NativeReceive_WorkerThread::TVEXA_MailService_NativeReceive_WorkerThread;

    std::string ClassName() const override { return "TVEXA_MailService_Receive_WorkerThread"; }
    void RunCycle() { InternalExecute(); }

  protected:
    void InternalExecute() override;
    std::int64_t GetStateMask() const override { return 0x20000; }

  private:
    void ReceiveAccountMails(TCustomVexaTransaction& TR, TIBCustomDataSet& aAccounts);
    void ReceiveAccount(TCustomVexaTransaction& TR, TIBCustomDataSet& aRow, bool aExtendedLogging,
                        std::int32_t aWorkingTimeoutSec, const std::string& aWorkingDir);
    void StoreReceivedItem(TCustomVexaTransaction& TR, TPreparedStatements& aStatements, const TReceiveAccount& aAccount,
                           const Tvx_MailClient_ReceiveMessageItem& aItem, bool aExtendedLogging);
    void InsertMessage(TPreparedStatements& aStatements, const TReceiveAccount& aAccount,
                       const Tvx_MailClient_ReceiveMessageItem& aItem, bool aExtendedLogging);
    void UpdatePreload(TCustomVexaTransaction& TR, TPreparedStatements& aStatements, std::int64_t aAccountKey);

    // Whether the database has the preload procedure; asked once per cycle.
    std::optional<bool> FHasPreloadProcedure;
};

}  // namespace vexa
