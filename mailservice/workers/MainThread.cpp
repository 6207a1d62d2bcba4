#include "mailservice/workers/MainThread.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <set>

#include "framework/core/Format.h"
#include "mailservice/settings/CommonSettings.h"
#include "mailservice/settings/CommonSettingsFactory.h"
#include "mailservice/settings/ConnectionsList.h"
#include "mailservice/settings/MainThreadStateBits.h"
#include "mailservice/settings/StoredSettings.h"

namespace vexa {

namespace {

std::string trimmed(const std::string& aText) {
    const auto begin = aText.find_first_not_of(" \t");
    if (begin == std::string::npos) return {};
    return aText.substr(begin, aText.find_last_not_of(" \t") - begin + 1);
}

// The database a connection names, as "server:file" (the server's case ignored, the
// file's path made plain); empty when it names no file. Two names for one server (an
// alias, an address) are not seen through.
std::string servedDatabaseKey(const TStoredConnection& aConnection) {
    const std::string file = trimmed(aConnection.DatabaseName.value_or(""));
    if (file.empty()) return {};
    std::string server = trimmed(aConnection.ServerName.value_or(""));
    std::transform(server.begin(), server.end(), server.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return server + ":" + std::filesystem::path(file).lexically_normal().string();
}

}  // namespace

// --- the worker table ---------------------------------------------------------------

void TVEXA_MailService_SendAndReceive_MainThread::TWorkerThreads::Retire(TEntry aEntry) {
    aEntry.Worker->Terminate();
    std::vector<TEntry> ended;
    {
        std::lock_guard<std::mutex> lock(FLock);
        for (auto& entry : FStopping)
            if (entry.Worker->Finished()) ended.push_back(std::move(entry));
        std::erase_if(FStopping, [](const TEntry& e) { return e.Worker == nullptr; });
        FStopping.push_back(std::move(aEntry));
    }
    // Joined before they are let go (after the lock): a worker whose thread held the last
    // reference would run its end unjoined, and the process could begin its exit under
    // it.
    for (auto& entry : ended) entry.Worker->WaitFor(std::chrono::milliseconds(0));
}

void TVEXA_MailService_SendAndReceive_MainThread::TWorkerThreads::AddWorkerThread(
    const TVEXA_MailService_WorkerThreadPtr& aWorkerThread, std::string aDatabase) {
    TEntry replaced;
    {
        std::lock_guard<std::mutex> lock(FLock);
        auto& slot = FItems[aWorkerThread->GUIDText()];
        replaced = std::move(slot);
        slot = {aWorkerThread, std::move(aDatabase)};
    }
    if (replaced.Worker) Retire(std::move(replaced));
    try {
        aWorkerThread->Start();
    } catch (...) {
        // A worker the system gave no thread must not hold the connection's place: the
        // next pass makes a new one instead of taking this one for running.
        {
            std::lock_guard<std::mutex> lock(FLock);
            auto it = FItems.find(aWorkerThread->GUIDText());
            if (it != FItems.end() && it->second.Worker == aWorkerThread) FItems.erase(it);
        }
        throw;
    }
}

void TVEXA_MailService_SendAndReceive_MainThread::TWorkerThreads::RemoveWorkerThread(const TGUID& aGUID) {
    TEntry removed;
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
    TEntry removed;
    {
        std::lock_guard<std::mutex> lock(FLock);
        auto it = FItems.find(aWorker.GUIDText());
        if (it == FItems.end() || it->second.Worker.get() != &aWorker) return;
        removed = std::move(it->second);
        FItems.erase(it);
    }
    Retire(std::move(removed));
}

void TVEXA_MailService_SendAndReceive_MainThread::TWorkerThreads::Clear() {
    std::vector<TEntry> removed;
    {
        std::lock_guard<std::mutex> lock(FLock);
        for (auto& [key, entry] : FItems) removed.push_back(std::move(entry));
        FItems.clear();
    }
    for (auto& entry : removed) Retire(std::move(entry));
}

std::vector<TVEXA_MailService_WorkerThreadPtr>
TVEXA_MailService_SendAndReceive_MainThread::TWorkerThreads::TakeStopping() {
    std::lock_guard<std::mutex> lock(FLock);
    std::vector<TVEXA_MailService_WorkerThreadPtr> stopping;
    for (auto& entry : FStopping) stopping.push_back(std::move(entry.Worker));
    FStopping.clear();
    return stopping;
}

bool TVEXA_MailService_SendAndReceive_MainThread::TWorkerThreads::Contains(const TGUID& aGUID) const {
    std::lock_guard<std::mutex> lock(FLock);
    return FItems.count(GuidToString(aGUID)) != 0;
}

bool TVEXA_MailService_SendAndReceive_MainThread::TWorkerThreads::Ending(const std::string& aDatabase) const {
    if (aDatabase.empty()) return false;
    std::lock_guard<std::mutex> lock(FLock);
    for (const auto& entry : FStopping)
        if (entry.Database == aDatabase && !entry.Worker->Finished()) return true;
    return false;
}

std::vector<TGUID> TVEXA_MailService_SendAndReceive_MainThread::TWorkerThreads::Keys() const {
    std::lock_guard<std::mutex> lock(FLock);
    std::vector<TGUID> keys;
    for (const auto& [key, entry] : FItems) keys.push_back(entry.Worker->GUID());
    return keys;
}

std::vector<TVEXA_MailService_WorkerThreadPtr> TVEXA_MailService_SendAndReceive_MainThread::TWorkerThreads::Workers()
    const {
    std::lock_guard<std::mutex> lock(FLock);
    std::vector<TVEXA_MailService_WorkerThreadPtr> workers;
    for (const auto& [key, entry] : FItems) workers.push_back(entry.Worker);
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
        // The general values alone: a pass follows every change of the registry, and the
        // settings of all connections with their periods are no part of its interval.
        interval = ReadStoredCommonNow().MainThreadIntervalMSec.value_or(
            TMailService_Common_Settings::DefaultMainThreadIntervalMSec);
    } catch (const std::exception& e) {
        EventLog_Error("VEXA MailService", "Exception raised", e.what());
    }
    UpdateWorkerThreads();
    SleepUnlessTerminated(std::chrono::milliseconds(std::max<std::int32_t>(interval, 0)));
}

void TVEXA_MailService_SendAndReceive_MainThread::UpdateWorkerThreads() {
    try {
        struct TServed {
            TGUID GUID;
            std::string Database;  // empty: no file named, nothing to share
            std::string Name;
        };
        std::vector<TServed> served;
        std::vector<std::pair<std::string, std::string>> sameDatabase;
        {
            // The stored values as read, not items, and without the resting periods: a
            // pass needs a few values of each connection, and runs again after every
            // change of the registry. A value missing in the registry has the item's
            // default (no lock, no broker).
            const TStoredSettingsPtr stored = ReadStoredConnectionValues();
            std::vector<TServed> wanted;
            for (const TStoredConnectionKey& key : stored->Connections) {
                if (!key.Connection) continue;
                const TStoredConnection& connection = *key.Connection;
                const bool brokerEnabled = !connection.BrokerServerName.value_or("").empty() &&
                                           connection.BrokerServerPort.value_or(0) > 0;
                if (connection.LockCount.value_or(0) != 0 || brokerEnabled) continue;
                bool known = false;
                for (const auto& w : wanted) known = known || w.GUID == connection.GUID;
                if (!known)
                    wanted.push_back(
                        {connection.GUID, servedDatabaseKey(connection), connection.ConnectionName.value_or("")});
            }
            // Two workers on one database would both send its queue (every mail twice) or
            // both fetch its accounts: the connection that has the worker keeps it, else
            // the first listed gets it.
            auto shown = [](const TServed& c) {
                return (c.Name.empty() ? std::string() : "\"" + c.Name + "\" ") + GuidToString(c.GUID);
            };
            std::set<std::string> running;
            for (const TGUID& guid : FWorkerThreads->Keys()) running.insert(GuidToString(guid));
            auto runs = [&](std::size_t i) { return running.count(GuidToString(wanted[i].GUID)) != 0; };
            // Per database the first listed connection with a running worker, else the
            // first listed of all.
            std::map<std::string, std::size_t> holders;
            for (std::size_t i = 0; i < wanted.size(); ++i) {
                if (wanted[i].Database.empty()) continue;
                const auto [it, first] = holders.emplace(wanted[i].Database, i);
                if (!first && runs(i) && !runs(it->second)) it->second = i;
            }
            for (std::size_t i = 0; i < wanted.size(); ++i) {
                const TServed& w = wanted[i];
                if (w.Database.empty() || holders.at(w.Database) == i) {
                    served.push_back(w);
                    continue;
                }
                const TServed* holder = &wanted[holders.at(w.Database)];
                sameDatabase.push_back(
                    {GuidToString(w.GUID) + GuidToString(holder->GUID),
                     "The connection " + shown(w) + " names the same database as the connection " + shown(*holder) +
                         " (" + w.Database + "): only the latter is served, so that no mail is handled twice"});
            }
        }
        WarnSameDatabase(sameDatabase);
        for (const TGUID& guid : FWorkerThreads->Keys()) {
            bool wanted = false;
            for (const auto& w : served) wanted = wanted || w.GUID == guid;
            if (!wanted) FWorkerThreads->RemoveWorkerThread(guid);
        }
        for (const TServed& w : served) {
            if (Terminated()) return;
            if (FWorkerThreads->Contains(w.GUID)) continue;
            // The worker of the connection that held the database before may still be
            // ending with the mail in hand: the new one starts once it has ended.
            if (FWorkerThreads->Ending(w.Database)) continue;
            auto worker = CreateWorkerThread(w.GUID);
            std::weak_ptr<TWorkerThreads> table = FWorkerThreads;
            worker->SetRemoveProc([table](TVEXA_MailService_SendAndReceive_CustomWorkerThread& aWorker) {
                if (auto t = table.lock()) t->RemoveWorkerThread(aWorker);
            });
            FWorkerThreads->AddWorkerThread(worker, w.Database);
        }
    } catch (const std::exception& e) {
        EventLog_Error("VEXA MailService", "Exception raised", e.what());
    }
}

void TVEXA_MailService_SendAndReceive_MainThread::WarnSameDatabase(
    const std::vector<std::pair<std::string, std::string>>& aPairs) {
    std::vector<std::string> current;
    for (const auto& [pair, text] : aPairs) {
        current.push_back(pair);
        if (std::find(FWarnedSameDatabase.begin(), FWarnedSameDatabase.end(), pair) == FWarnedSameDatabase.end())
            EventLog_Warning("VEXA MailService", FWorkerClassName, text);
    }
    // A pair that parted and meets again is told again.
    FWarnedSameDatabase = std::move(current);
}

TVEXA_MailService_WorkerThreadPtr TVEXA_MailService_SendAndReceive_MainThread::CreateWorkerThread(const TGUID& aGUID) {
    EventLog_Information("VEXA MailService", FWorkerClassName,
                         Format("starting thread for connection id: %s", {GuidToString(aGUID)}));
    return FFactory(Service(), aGUID);
}

}  // namespace vexa
