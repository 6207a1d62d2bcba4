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

// Keeps exactly one worker running for every connection that is to be served (not
// locked by a restore, not broker-served): one main thread for the send workers, one
// for the receive workers. Each pass reads the settings afresh, removes the workers of
// connections that left and starts workers for those that have none.
//
// Start runs the thread; Stop terminates it and every worker and waits (bounded) until
// they have ended: a worker finishes and records the mail in hand before it ends.
class TVEXA_MailService_SendAndReceive_MainThread : public TVexa_MailService_CustomThread {
  public:
    using TWorkerFactory =
        std::function<TVEXA_MailService_WorkerThreadPtr(platform::Service* aService, const TGUID& aGUID)>;

    // The workers of the table, by connection GUID. Removing an entry terminates its
    // worker and keeps it among the stopping workers until it has ended, so Stop can
    // wait for every worker this table ever started, not only those still listed; a
    // worker is never waited for while the table is locked.
    class TWorkerThreads {
      public:
        void AddWorkerThread(const TVEXA_MailService_WorkerThreadPtr& aWorkerThread);
        void RemoveWorkerThread(const TGUID& aGUID);
        // Removes the entry only while it still holds that very worker.
        void RemoveWorkerThread(const TVEXA_MailService_SendAndReceive_CustomWorkerThread& aWorker);
        // Removes (and terminates) every entry.
        void Clear();
        // The removed workers not yet seen to end; the list is emptied.
        std::vector<TVEXA_MailService_WorkerThreadPtr> TakeStopping();
        bool Contains(const TGUID& aGUID) const;
        std::vector<TGUID> Keys() const;
        std::vector<TVEXA_MailService_WorkerThreadPtr> Workers() const;
        std::size_t Count() const;

      private:
        // Terminates aWorker and keeps it as stopping; drops stopping workers that ended.
        void Retire(TVEXA_MailService_WorkerThreadPtr aWorker);

        mutable std::mutex FLock;
        std::map<std::string, TVEXA_MailService_WorkerThreadPtr> FItems;
        std::vector<TVEXA_MailService_WorkerThreadPtr> FStopping;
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
    TVEXA_MailService_WorkerThreadPtr CreateWorkerThread(const TGUID& aGUID);

    std::string FWorkerClassName;
    TWorkerFactory FFactory;
    TStoppedAction FStoppedAction;
    // Shared with the remove procedures the workers hold, which may outlive this object.
    std::shared_ptr<TWorkerThreads> FWorkerThreads = std::make_shared<TWorkerThreads>();
};

}  // namespace vexa
