#pragma once
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "framework/core/Guid.h"
#include "guardian/threads/GuardianCustomThread.h"
#include "guardian/threads/GuardianStopBounds.h"
#include "guardian/threads/GuardianWorkerThread.h"

namespace vexa {

// Rereads the registration list every 500 ms and keeps one worker per entry whose
// State is exactly 1: workers of entries that are gone or switched off are dropped
// (each stops its service before the pass goes on), new entries get a worker.
//
// The worker table is used by the passes and by Clear, which the stopping service
// thread runs through Terminate; one lock covers it, and no worker is added once the
// thread is terminating, so after "stopping all monitored VEXA services" this
// guardian run starts no service again. Every dropped worker's thread is joined.
class TVEXA_Services_Guardian_MainThread : public TVEXA_VezerudeVuzazuvo_CustomThread {
public:
    using TWorker = TVEXA_Services_Guardian_WorkerThread;
    using TWorkerPtr = std::shared_ptr<TWorker>;

    // GUIDs in the order they were first added, each once.
    class TUniqueGUIDList : public std::vector<TGUID> {
    public:
        void AddGUID(const TGUID& aGUID);
        bool Contains(const TGUID& aGUID) const;
    };

    // At most one worker per GUID. Adding starts the worker; removing (Remove, Clear)
    // ends it through Terminate in the removing thread and joins its thread.
    class TWorkerThreads {
    public:
        void AddWorkerThread(const TWorkerPtr& aWorkerThread);
        void Remove(const TGUID& aGUID);
        void Clear();
        bool ContainsKey(const TGUID& aGUID) const { return FItems.count(aGUID) > 0; }
        std::vector<TGUID> Keys() const;
        int Count() const { return static_cast<int>(FItems.size()); }

    private:
        void drop(const TWorkerPtr& aWorker);
        std::map<TGUID, TWorkerPtr> FItems;
    };

    // aChildExits collects the ends of the services' programs; each pass reaps them,
    // so no ended program lingers as a zombie, and the workers report them.
    TVEXA_Services_Guardian_MainThread(platform::Service* aService, const TGuardianStopBounds& aBounds,
                                       std::shared_ptr<platform::ChildExits> aChildExits = nullptr);
    ~TVEXA_Services_Guardian_MainThread() override;

    // One reconcile pass; lets no exception escape.
    void CheckMonitoredServices();
    // A new, not yet started worker for the entry.
    TWorkerPtr StartWorkerThread(const TGUID& aGUID);
    // Drops every worker (each stops its service).
    void Clear();
    int WorkerCount();

    // Called after each worker Clear has dropped (to keep the stop pending reported).
    std::function<void()> OnWorkerDropped;

protected:
    void ActiveChanged(bool) override {}
    void BeforeTerminate() override;
    void InternalExecute() override;

private:
    void reportSkippedEntries(const std::map<std::string, std::string>& aSkipped);

    TGuardianStopBounds FBounds;
    std::shared_ptr<platform::ChildExits> FChildExits;
    std::mutex FWorkersLock;  // over FWorkerThreads and the reported sets
    TWorkerThreads FWorkerThreads;
    // Unreadable entries already reported, so each is logged once while it stays so.
    std::set<std::string> FReportedSkipped;
    std::set<TGUID> FReportedUnusable;
};

}  // namespace vexa
