#include "mailservice/workers/MainThread.h"

#include "framework/core/Format.h"
#include "mailservice/settings/CommonSettingsFactory.h"
#include "mailservice/settings/ConnectionsList.h"
#include "mailservice/settings/MainThreadStateBits.h"
#include "mailservice/settings/StoredSettings.h"

namespace vexa {

// --- the worker table ---------------------------------------------------------------

void TVEXA_MailService_SendAndReceive_MainThread::TWorkerThreads::Retire(TVEXA_MailService_WorkerThreadPtr aWorker) {
    aWorker->Terminate();
    std::vector<TVEXA_MailService_WorkerThreadPtr> ended;  // released after the lock
    std::lock_guard<std::mutex> lock(FLock);
    for (auto& worker : FStopping)
        if (worker->Finished()) ended.push_back(std::move(worker));
    std::erase(FStopping, nullptr);
    FStopping.push_back(std::move(aWorker));
}

void TVEXA_MailService_SendAndReceive_MainThread::TWorkerThreads::AddWorkerThread(
    const TVEXA_MailService_WorkerThreadPtr& aWorkerThread) {
    TVEXA_MailService_WorkerThreadPtr replaced;
    {
        std::lock_guard<std::mutex> lock(FLock);
        auto& slot = FItems[aWorkerThread->GUIDText()];
        replaced = std::move(slot);
        slot = aWorkerThread;
    }
    if (replaced) Retire(std::move(replaced));
    try {
        aWorkerThread->Start();
    } catch (...) {
        // A worker the system gave no thread must not hold the connection's place: the
        // next pass makes a new one instead of taking this one for running.
        {
            std::lock_guard<std::mutex> lock(FLock);
            auto it = FItems.find(aWorkerThread->GUIDText());
            if (it != FItems.end() && it->second == aWorkerThread) FItems.erase(it);
        }
        throw;
    }
}

void TVEXA_MailService_SendAndReceive_MainThread::TWorkerThreads::RemoveWorkerThread(const TGUID& aGUID) {
    TVEXA_MailService_WorkerThreadPtr removed;
    {
        std::lock_guard<std::mutex> lock(FLock);
        auto it = FItems.find(GuidToString(aGUID));
        if (it == FItems.end()) return;
        removed = std::move(it->second);
        FItems.erase(it);
    }
    Retire(std::move(removed));
}

void TVEXA_MailService_SendAndReceive_MainThread::TWorkerThreads::RemoveWorkerThread(
    const TVEXA_MailService_SendAndReceive_CustomWorkerThread& aWorker) {
    TVEXA_MailService_WorkerThreadPtr removed;
    {
        std::lock_guard<std::mutex> lock(FLock);
        auto it = FItems.find(aWorker.GUIDText());
        if (it == FItems.end() || it->second.get() != &aWorker) return;
        removed = std::move(it->second);
        FItems.erase(it);
    }
    Retire(std::move(removed));
}

void TVEXA_MailService_SendAndReceive_MainThread::TWorkerThreads::Clear() {
    std::vector<TVEXA_MailService_WorkerThreadPtr> removed;
    {
        std::lock_guard<std::mutex> lock(FLock);
        for (auto& [key, worker] : FItems) removed.push_back(std::move(worker));
        FItems.clear();
    }
    for (auto& worker : removed) Retire(std::move(worker));
}

std::vector<TVEXA_MailService_WorkerThreadPtr>
TVEXA_MailService_SendAndReceive_MainThread::TWorkerThreads::TakeStopping() {
    std::lock_guard<std::mutex> lock(FLock);
    std::vector<TVEXA_MailService_WorkerThreadPtr> stopping;
    stopping.swap(FStopping);
    return stopping;
}

bool TVEXA_MailService_SendAndReceive_MainThread::TWorkerThreads::Contains(const TGUID& aGUID) const {
    std::lock_guard<std::mutex> lock(FLock);
    return FItems.count(GuidToString(aGUID)) != 0;
}

std::vector<TGUID> TVEXA_MailService_SendAndReceive_MainThread::TWorkerThreads::Keys() const {
    std::lock_guard<std::mutex> lock(FLock);
    std::vector<TGUID> keys;
    for (const auto& [key, worker] : FItems) keys.push_back(worker->GUID());
    return keys;
}

std::vector<TVEXA_MailService_WorkerThreadPtr> TVEXA_MailService_SendAndReceive_MainThread::TWorkerThreads::Workers()
    const {
    std::lock_guard<std::mutex> lock(FLock);
    std::vector<TVEXA_MailService_WorkerThreadPtr> workers;
    for (const auto& [key, worker] : FItems) workers.push_back(worker);
    return workers;
}

std::size_t TVEXA_MailService_SendAndReceive_MainThread::TWorkerThreads::Count() const {
    std::lock_guard<std::mutex> lock(FLock);
    return FItems.size();
}

// --- the main thread ----------------------------------------------------------------

TVEXA_MailService_SendAndReceive_MainThread::TVEXA_MailService_SendAndReceive_MainThread(
    platform::Service* aService, std::string aWorkerClassName, TWorkerFactory aFactory)
    : TVexa_MailService_CustomThread(aService),
      FWorkerClassName(std::move(aWorkerClassName)),
      FFactory(std::move(aFactory)) {}

TVEXA_MailService_SendAndReceive_MainThread::~TVEXA_MailService_SendAndReceive_MainThread() {
    Terminate();
    WaitFor();
    FWorkerThreads->Clear();
}

void TVEXA_MailService_SendAndReceive_MainThread::ActiveChanged(bool aActive) {
    // The running bit alone, not a save of every connection: the stop runs this first.
    ChangeMainThreadStateBits(GetStateMask(), aActive);
}

void TVEXA_MailService_SendAndReceive_MainThread::TerminatedSet() {
    TVexa_MailService_CustomThread::TerminatedSet();
    Clear();
}

void TVEXA_MailService_SendAndReceive_MainThread::Clear() {
    if (FWorkerThreads->Count() > 0)
        EventLog_Information("VEXA MailService", FWorkerClassName, "terminating all running threads");
    FWorkerThreads->Clear();
}

bool TVEXA_MailService_SendAndReceive_MainThread::Stop(std::chrono::milliseconds aLimit) {
    const auto deadline = std::chrono::steady_clock::now() + aLimit;
    auto left = [&] {
        return std::max(std::chrono::milliseconds(0), std::chrono::duration_cast<std::chrono::milliseconds>(
                                                           deadline - std::chrono::steady_clock::now()));
    };
    Terminate();
    bool ended = WaitFor(left());
    // A pass that was running while we terminated may have added a worker after Clear.
    Clear();
    // Every worker removed before, too (a connection that left, a worker that ended
    // itself): one still running would outlive the service's objects it works on.
    for (const auto& worker : FWorkerThreads->TakeStopping())
        if (!worker->WaitFor(left())) ended = false;
    if (FStoppedAction) FStoppedAction(*this);
    return ended;
}

void TVEXA_MailService_SendAndReceive_MainThread::InternalExecute() {
    NameThread("VEXA_MailService_SendAndReceive_MainThread");
    std::int32_t interval = 15000;
    try {
        interval = MailService_Common_Settings(true)->GetMainThreadIntervalMSec();
    } catch (const std::exception& e) {
        EventLog_Error("VEXA MailService", "Exception raised", e.what());
    }
    UpdateWorkerThreads();
    SleepUnlessTerminated(std::chrono::milliseconds(std::max<std::int32_t>(interval, 0)));
}

void TVEXA_MailService_SendAndReceive_MainThread::UpdateWorkerThreads() {
    try {
        std::vector<TGUID> served;
        {
            // The stored values as read, not items: a pass needs three values of each
            // connection, not its resting periods. A value missing in the registry has
            // the item's default (no lock, no broker).
            const TStoredSettingsPtr stored = ReadStoredSettings();
            for (const TStoredConnectionKey& key : stored->Connections) {
                if (!key.Connection) continue;
                const TStoredConnection& connection = *key.Connection;
                const bool brokerEnabled = !connection.BrokerServerName.value_or("").empty() &&
                                           connection.BrokerServerPort.value_or(0) > 0;
                if (connection.LockCount.value_or(0) != 0 || brokerEnabled) continue;
                bool known = false;
                for (const auto& g : served) known = known || g == connection.GUID;
                if (!known) served.push_back(connection.GUID);
            }
        }
        for (const TGUID& guid : FWorkerThreads->Keys()) {
            bool wanted = false;
            for (const auto& g : served) wanted = wanted || g == guid;
            if (!wanted) FWorkerThreads->RemoveWorkerThread(guid);
        }
        for (const TGUID& guid : served) {
            if (Terminated()) return;
            if (FWorkerThreads->Contains(guid)) continue;
            auto worker = CreateWorkerThread(guid);
            std::weak_ptr<TWorkerThreads> table = FWorkerThreads;
            worker->SetRemoveProc([table](TVEXA_MailService_SendAndReceive_CustomWorkerThread& aWorker) {
                if (auto t = table.lock()) t->RemoveWorkerThread(aWorker);
            });
            FWorkerThreads->AddWorkerThread(worker);
        }
    } catch (const std::exception& e) {
        EventLog_Error("VEXA MailService", "Exception raised", e.what());
    }
}

TVEXA_MailService_WorkerThreadPtr TVEXA_MailService_SendAndReceive_MainThread::CreateWorkerThread(const TGUID& aGUID) {
    EventLog_Information("VEXA MailService", FWorkerClassName,
                         Format("starting thread for connection id: %s", {GuidToString(aGUID)}));
    return FFactory(Service(), aGUID);
}

}  // namespace vexa
