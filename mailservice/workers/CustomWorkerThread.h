#pragma once
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "framework/core/Guid.h"
#include "framework/db/TransactionHelper.h"
#include "mailservice/workers/MailServiceCustomThread.h"

namespace vexa {

class IConnectionItem;
struct TStoredConnection;
class TVEXA_MailService_SendAndReceive_CustomWorkerThread;
using TVEXA_MailService_SendAndReceive_CustomWorkerThreadRemoveProc =
    std::function<void(TVEXA_MailService_SendAndReceive_CustomWorkerThread& aWorker)>;

// The worker of one connection (one database): its gate (neither its connection nor
// another connection naming its database locked by a restore or served by a broker,
// outside its connection's resting periods, the database's 'use_mailservice' switch on)
// and UseTransaction, which opens a fresh database connection for each use. The
// settings are read afresh for every test; only the database name is fixed.
//
// A worker removes itself from its main thread's table whenever its thread ends, so
// its connection is always served again by a new worker.
class TVEXA_MailService_SendAndReceive_CustomWorkerThread : public TVexa_MailService_CustomThread {
  public:
    // Raises EVexaMailService "invalid connection GUID" when no connection has aGUID.
    TVEXA_MailService_SendAndReceive_CustomWorkerThread(platform::Service* aService, const TGUID& aGUID);

    const TGUID& GUID() const { return FGUID; }
    std::string GUIDText() const { return GuidToString(FGUID); }
    const std::string& ServerName() const { return FServerName; }
    const std::string& DatabaseFile() const { return FDatabaseFile; }
    // The class name the log entries show.
    virtual std::string ClassName() const = 0;

    // Opens the database, starts a transaction, runs aProc with it and commits
    // (retaining) after success or rolls back (retaining) after an error, which passes
    // on after it is logged. The database is closed on every path.
    void UseTransaction(const Tvx_TransactionProc& aProc);

    void SetRemoveProc(TVEXA_MailService_SendAndReceive_CustomWorkerThreadRemoveProc aProc);
    // Calls the remove procedure (once) when it is set.
    void DoRemove();

    // The gate, public for tests and the command side.
    bool CanExecute() override;

    // Whether the connection holds its database from every worker, whichever connection
    // names it: a restore lock or a broker.
    static bool HoldsItsDatabase(const TStoredConnection& aConnection);
    // The other connections that name this worker's database, given by the main thread:
    // any of them that holds it closes this gate as its own connection would.
    void SetDatabaseSiblings(std::vector<TGUID> aGUIDs);
    // Whether the last attempt to open the database failed (an open that succeeds clears
    // it): the main thread then gives the database to another connection naming it.
    bool AttachFailed() const { return FAttachFailed; }
    // Whether that failed attempt was refused its login (the connection's user or
    // password): the database itself may open for another connection naming it.
    bool LoginRefused() const { return FLoginRefused; }

  protected:
    void ActiveChanged(bool aActive) override;
    void InternalExecute() override;
    void ThreadExiting() override;

    // The transaction parameters of a worker's transaction: read committed with record
    // versions, so an update waits for a concurrent editor and then applies to the
    // committed row instead of failing as a conflict (which would leave a sent mail
    // unrecorded). The engine's wait is one second: the workers' statements wait in such
    // steps, up to kLockWait in all, and look at the stop request between two
    // (TPreparedStatements::WaitForLocks), so a stop never waits for a row's holder.
    static const std::vector<std::string>& WorkerTransactionParams();
    static constexpr std::chrono::seconds kLockWait{30};
    // True once the cycle is to serve no further account (the account loop ends).
    virtual bool CycleHalted() const { return false; }

    // The pause between two accounts of a cycle: at least aSeconds and 500 ms on a
    // monotonic clock, in steps of 500 ms. A terminate request ends it early: false.
    bool PauseBetweenAccounts(std::int64_t aSeconds);

    // A value of this worker's connection as the settings hold it now; aFallback once
    // the connection has been deleted.
    using TConnectionValue = std::int32_t (IConnectionItem::*)() const;
    std::int32_t ConnectionValue(TConnectionValue aValue, std::int32_t aFallback) const;

    // The account's part of a log entry: server, user name, connection and database.
    std::string AccountLine(const std::string& aServer, const std::string& aUserName) const;

    // The account loop of a cycle: aProc runs for each account row in turn, given the
    // row's log line (its "<aColumnPrefix>SERVER" and "<aColumnPrefix>USERNAME"). Between
    // two accounts the loop pauses for the connection's aReconnectTimeoutSec; a
    // terminate request, or a halted cycle, ends it. An exception of one account undoes
    // that account's uncommitted work (rollback retaining) and is logged as aErrorTitle
    // with the line; the next account follows.
    using TAccountProc = std::function<void(const std::string& aAccountLine)>;
    void ForEachAccount(TCustomVexaTransaction& TR, TIBCustomDataSet& aAccounts, const std::string& aColumnPrefix,
                        TConnectionValue aReconnectTimeoutSec, const std::string& aErrorTitle,
                        const TAccountProc& aProc);

  private:
    bool gateChecks();

    TGUID FGUID;
    std::string FServerName;
    std::string FDatabaseFile;
    std::mutex FRemoveLock;
    TVEXA_MailService_SendAndReceive_CustomWorkerThreadRemoveProc FRemoveProc;
    bool FRemoved = false;
    // The gate warns once while it stays closed by an error.
    bool FGateWarned = false;
    std::atomic<bool> FAttachFailed{false};
    std::atomic<bool> FLoginRefused{false};
    mutable std::mutex FSiblingsLock;
    std::vector<TGUID> FSiblings;
};

using TVEXA_MailService_WorkerThreadPtr = std::shared_ptr<TVEXA_MailService_SendAndReceive_CustomWorkerThread>;

}  // namespace vexa
