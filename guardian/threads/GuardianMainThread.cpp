/*
 * Keeps the set of running workers equal to the set of entries to be monitored. The thread repeats
 * a pass that reads the list, drops workers no longer wanted and then adds the missing ones.
 * Ending goes through Clear, reached both from the terminating thread and from the thread body.
 * FWorkersLock keeps passes and Clear apart and is held while services are being stopped, so
 * whoever needs it may wait that long.
 */
#include "guardian/threads/GuardianMainThread.h"

#include <algorithm>

#include "framework/registration/CommonSettingsFactory.h"

namespace vexa {

namespace {

constexpr std::chrono::milliseconds kPassInterval{500};
// A dropped worker's thread ends right after its Terminate (it only waits in a pause).
constexpr std::chrono::milliseconds kJoinLimit{10000};

}  // namespace

// ---- TUniqueGUIDList

void TVEXA_Services_Guardian_MainThread::TUniqueGUIDList::AddGUID(const TGUID& aGUID) {
    if (!Contains(aGUID)) push_back(aGUID);
}

bool TVEXA_Services_Guardian_MainThread::TUniqueGUIDList::Contains(const TGUID& aGUID) const {
    return std::find(begin(), end(), aGUID) != end();
}

// ---- TWorkerThreads

void TVEXA_Services_Guardian_MainThread::TWorkerThreads::AddWorkerThread(const TWorkerPtr& aWorkerThread) {
    // An existing worker for the GUID would stay in the table while the new one was started all
    // the same, so the caller checks ContainsKey first.
    FItems.emplace(aWorkerThread->GUID(), aWorkerThread);
    aWorkerThread->Start();
}

void TVEXA_Services_Guardian_MainThread::TWorkerThreads::drop(const TWorkerPtr& aWorker) {
    // The worker stops its service inside this call, in the calling thread; the join after it
    // waits just for the thread's return, at most 10 seconds.
    aWorker->Terminate();
    aWorker->WaitFor(kJoinLimit);
}

void TVEXA_Services_Guardian_MainThread::TWorkerThreads::Remove(const TGUID& aGUID) {
    auto it = FItems.find(aGUID);
    if (it == FItems.end()) return;
    // This copy keeps the worker alive until it is joined. The table lets go of it first, so a
    // Terminate that throws leaves no half-ended worker behind in it.
    TWorkerPtr worker = it->second;
    FItems.erase(it);
    drop(worker);
}

void TVEXA_Services_Guardian_MainThread::TWorkerThreads::Clear() {
    while (!FItems.empty()) Remove(FItems.begin()->first);
}

// A copy of the keys, so that callers can remove workers while they loop over it.
std::vector<TGUID> TVEXA_Services_Guardian_MainThread::TWorkerThreads::Keys() const {
    std::vector<TGUID> keys;
    for (const auto& [guid, worker] : FItems) keys.push_back(guid);
    return keys;
}

// ---- TVEXA_Services_Guardian_MainThread

TVEXA_Services_Guardian_MainThread::TVEXA_Services_Guardian_MainThread(
    platform::Service* aService, const TGuardianStopBounds& aBounds, std::shared_ptr<platform::ChildExits> aChildExits)
    : TVEXA_VezerudeVuzazuvo_CustomThread(aService), FBounds(aBounds), FChildExits(std::move(aChildExits)) {}

TVEXA_Services_Guardian_MainThread::~TVEXA_Services_Guardian_MainThread() {
    // Never leaves a worker thread behind, even when the thread never ran.
    std::lock_guard lock(FWorkersLock);
    // The table's own Clear, because the lock is already held here and the thread's Clear would
    // take it a second time.
    FWorkerThreads.Clear();
}

int TVEXA_Services_Guardian_MainThread::WorkerCount() {
    std::lock_guard lock(FWorkersLock);
    return FWorkerThreads.Count();
}

// Reads FReportedUnusable without locking, so a pass calls it with FWorkersLock held. The worker's
// constructor reads the registration and may throw, which the pass handles for each entry.
TVEXA_Services_Guardian_MainThread::TWorkerPtr TVEXA_Services_Guardian_MainThread::StartWorkerThread(
    const TGUID& aGUID) {
    // An entry that failed before and is tried again each pass is not announced again.
    if (!FReportedUnusable.count(aGUID))
        EventLog_Information(Service() ? Service()->Name() : std::string(), "",
                             "starting monitoring thread for id: " + GuidToString(aGUID));
    return std::make_shared<TWorker>(Service(), aGUID, FBounds, FChildExits);
}


// The terminating thread and the thread body may both come here. The later one waits for the lock,
// finds the table empty and returns without a log entry.
void TVEXA_Services_Guardian_MainThread::Clear() {
    std::lock_guard lock(FWorkersLock);
    if (FWorkerThreads.Count() == 0) return;
    EventLog_Information(Service() ? Service()->Name() : std::string(), "", "stopping all monitored VEXA services");
    for (const auto& guid : FWorkerThreads.Keys()) {
        FWorkerThreads.Remove(guid);
        if (OnWorkerDropped) OnWorkerDropped();
    }
}

void TVEXA_Services_Guardian_MainThread::reportSkippedEntries(const std::map<std::string, std::string>& aSkipped) {
    const std::string name = Service() ? Service()->Name() : std::string();
    for (const auto& [key, reason] : aSkipped)
        if (FReportedSkipped.insert(key).second)
            EventLog_Error(name, "Registration entry skipped", "'" + key + "': " + reason);
    // An entry that reads well again (or is gone) is reported anew should it break again.
    std::erase_if(FReportedSkipped, [&](const std::string& key) { return aSkipped.count(key) == 0; });
}

void TVEXA_Services_Guardian_MainThread::CheckMonitoredServices() {
    const std::string name = Service() ? Service()->Name() : std::string();
    if (FChildExits) FChildExits->Collect();
    try {
        std::lock_guard lock(FWorkersLock);
        // Tested under the lock: Terminate sets the flag before its Clear asks for the lock. So
        // either this pass ends first and Clear drops its workers too, or the pass sees the flag
        // and starts nothing.
        if (Terminating()) return;
        TUniqueGUIDList monitored;
        {
            // If reading the list throws, the pass ends before any worker is touched, so services
            // already monitored stay so.
            auto settings = GuardianServices_Common_Settings(true, false);
            reportSkippedEntries(settings->GetSkippedEntries());
            auto items = settings->GetServiceItems();
            for (int i = 0; i < items->Count(); ++i) {
                auto item = items->GetItem(i);
                // Compared as a whole, so State 3 is not monitored although its bit 0 is set.
                if (item->GetState() == 1) monitored.AddGUID(item->GetServiceGUID());
            }
        }
        // An entry switched off and on again is reported anew if it still fails.
        std::erase_if(FReportedUnusable, [&](const TGUID& guid) { return !monitored.Contains(guid); });

        // With workers for A and B and a list of B and C, A is stopped here, B is left alone and C
        // gets its worker below.
        for (const auto& guid : FWorkerThreads.Keys())
            if (!monitored.Contains(guid)) FWorkerThreads.Remove(guid);

        for (const auto& guid : monitored) {
            if (Terminating()) break;  // the stop has begun: no service is started again
            if (FWorkerThreads.ContainsKey(guid)) continue;
            TWorkerPtr worker;
            try {
                worker = StartWorkerThread(guid);
            } catch (const std::exception& e) {
                // One broken entry never keeps the others from being monitored; it is
                // tried again every pass but reported once.
                if (FReportedUnusable.insert(guid).second)
                    EventLog_Error(name, "Registration entry skipped", GuidToString(guid) + ": " + e.what());
                continue;
            }
            // A later failure of this entry counts as new.
            FReportedUnusable.erase(guid);
            FWorkerThreads.AddWorkerThread(worker);
        }
    } catch (const std::exception& e) {
        EventLog_Error(name, "Exception raised", e.what());
    }
}

void TVEXA_Services_Guardian_MainThread::InternalExecute() {
    while (!Terminated() && !Terminating()) {
        CheckMonitoredServices();
        // Counted from the end of the pass: one that takes 200 ms starts 700 ms before the next.
        Pause(kPassInterval);
    }
    // Drops the workers that are left if BeforeTerminate has not done so yet.
    Clear();
}

// Runs in the terminating thread while Terminated is still unset, so Terminate returns only after
// the workers have been dropped.
void TVEXA_Services_Guardian_MainThread::BeforeTerminate() {
    TVEXA_VezerudeVuzazuvo_CustomThread::BeforeTerminate();
    Clear();
}

}  // namespace vexa
