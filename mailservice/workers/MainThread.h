#pragma once
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "framework/core/Guid.h"
#include "mailservice/workers/CustomWorkerThread.h"

namespace vexa {

// Keeps exactly one worker running for every database that is to be served: one main
// thread for the send workers, one for the receive workers. A database is served while
// none of the connections naming it is locked by a restore or served by a broker. Two
// connections naming one database (as the attach reads the names, see ServedDatabaseKey)
// get one worker, for the connection that has it or else the first listed, and one
// warning per main thread names both; a connection whose worker cannot open the database
// hands it to the next connection naming it, each in turn once; when none can, the
// database stays with the last to try (one refused its login hands it on to one that
// failed otherwise). Each pass reads the settings afresh, removes
// the workers of connections that left (or now name another database) and starts workers
// for those that have none.
//
// Start runs the thread; Stop terminates it and every worker and waits (bounded) until
// they have ended: a worker finishes and records the mail in hand before it ends.
class TVEXA_MailService_SendAndReceive_MainThread : public TVexa_MailService_CustomThread {
  public:
    using TWorkerFactory =
        std::function<TVEXA_MailService_WorkerThreadPtr(platform::Service* aService, const TGUID& aGUID)>;

    // The workers of the table, by connection GUID, each with the database it serves
    // ("server" and "file" as the connection names them). Removing an entry terminates
    // its worker and keeps it among the stopping workers until it has ended, so Stop can
    // wait for every worker this table ever started, not only those still listed; a
    // worker is never waited for while the table is locked.
    class TWorkerThreads {
      public:
        void AddWorkerThread(const TVEXA_MailService_WorkerThreadPtr& aWorkerThread, std::string aDatabase = {});
        void RemoveWorkerThread(const TGUID& aGUID);
        // Removes the entry only while it still holds that very worker.
        void RemoveWorkerThread(const TVEXA_MailService_SendAndReceive_CustomWorkerThread& aWorker);
        // Removes (and terminates) every entry.
        void Clear();
        // The removed workers not yet seen to end; the list is emptied.
        std::vector<TVEXA_MailService_WorkerThreadPtr> TakeStopping();
        bool Contains(const TGUID& aGUID) const;
        // The listed worker of the connection, or null.
        TVEXA_MailService_WorkerThreadPtr Find(const TGUID& aGUID) const;
        // Whether a removed worker of the database, or of the connection (which named
        // another database then), is still ending (it may be recording the mail in hand).
        bool Ending(const std::string& aDatabase, const TGUID& aGUID) const;
        std::vector<TGUID> Keys() const;
        // Each listed worker with the database it was added for.
        std::vector<std::pair<TVEXA_MailService_WorkerThreadPtr, std::string>> Workers() const;
        std::size_t Count() const;

      private:
        struct TEntry {
            TVEXA_MailService_WorkerThreadPtr Worker;
            std::string Database;
        };
        // Terminates the entry's worker and keeps it as stopping; drops stopping workers
        // that ended.
        void Retire(TEntry aEntry);

        mutable std::mutex FLock;
        std::map<std::string, TEntry> FItems;
        std::vector<TEntry> FStopping;
    };

    // aWorkerClassName: the class name the log entries show for its workers.
    TVEXA_MailService_SendAndReceive_MainThread(platform::Service* aService, std::string aWorkerClassName,
                                                TWorkerFactory aFactory);
    ~TVEXA_MailService_SendAndReceive_MainThread() override;

    // Run at the end of Stop, once the workers have ended or the wait for them is over.
    using TStoppedAction = std::function<void(TVEXA_MailService_SendAndReceive_MainThread& aThread)>;
    void SetStoppedAction(TStoppedAction aAction) { FStoppedAction = std::move(aAction); }

    // Terminates every worker; logs "terminating all running threads" when there were any.
    void Clear();
    // Terminates the main thread and its workers and waits for all of them at most
    // aLimit, then runs the stopped action; true when everything has ended.
    bool Stop(std::chrono::milliseconds aLimit);

    TWorkerThreads& WorkerThreads() { return *FWorkerThreads; }
    const std::string& WorkerClassName() const { return FWorkerClassName; }

  protected:
    void ActiveChanged(bool aActive) override;
    void InternalExecute() override;
    std::int64_t GetStateMask() const override { return 0x10000; }
    void TerminatedSet() override;

  private:
    void UpdateWorkerThreads();
    // Warns once about each connection left without a worker because another one names
    // the same database; aPairs: the GUID texts of the skipped and the served connection
    // with the warning's text, for every such pair of this pass.
    void WarnSameDatabase(const std::vector<std::pair<std::string, std::string>>& aPairs);
    TVEXA_MailService_WorkerThreadPtr CreateWorkerThread(const TGUID& aGUID);

    std::string FWorkerClassName;
    TWorkerFactory FFactory;
    TStoppedAction FStoppedAction;
    // Shared with the remove procedures the workers hold, which may outlive this object.
    std::shared_ptr<TWorkerThreads> FWorkerThreads = std::make_shared<TWorkerThreads>();
    // The pairs warned about (see WarnSameDatabase); touched by this thread only.
    std::vector<std::string> FWarnedSameDatabase;
    // Connections (GUID text) whose worker could not open their database, remembered by
    // the passes until one opens it; touched by this thread only.
    struct TAttachFailure {
        std::string Database;     // the database's key
        std::string Credentials;  // the connection's as stored then: new ones get a new try
        bool LoginRefused = false;
    };
    std::map<std::string, TAttachFailure> FAttachFailed;
};

}  // namespace vexa
