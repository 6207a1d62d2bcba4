#include "mailservice/workers/MainThread.h"

#include <algorithm>
#include <map>
#include <set>

#include "framework/core/Format.h"
#include "mailservice/settings/CommonSettings.h"
#include "mailservice/settings/CommonSettingsFactory.h"
#include "mailservice/settings/ConnectionsList.h"
#include "mailservice/settings/MainThreadStateBits.h"
#include "mailservice/settings/StoredSettings.h"
#include "mailservice/workers/ServedDatabaseKey.h"
#include "platform/base/WaitTime.h"

namespace vexa {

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

TVEXA_MailService_WorkerThreadPtr TVEXA_MailService_SendAndReceive_MainThread::TWorkerThreads::Find(
    const TGUID& aGUID) const {
    std::lock_guard<std::mutex> lock(FLock);
    const auto it = FItems.find(GuidToString(aGUID));
    return it == FItems.end() ? nullptr : it->second.Worker;
}

bool TVEXA_MailService_SendAndReceive_MainThread::TWorkerThreads::Ending(const std::string& aDatabase,
                                                                         const TGUID& aGUID) const {
    std::lock_guard<std::mutex> lock(FLock);
    for (const auto& entry : FStopping)
        if (((!aDatabase.empty() && entry.Database == aDatabase) || entry.Worker->GUID() == aGUID) &&
            !entry.Worker->Finished())
            return true;
    return false;
}

std::vector<TGUID> TVEXA_MailService_SendAndReceive_MainThread::TWorkerThreads::Keys() const {
    std::lock_guard<std::mutex> lock(FLock);
    std::vector<TGUID> keys;
    for (const auto& [key, entry] : FItems) keys.push_back(entry.Worker->GUID());
    return keys;
}

std::vector<std::pair<TVEXA_MailService_WorkerThreadPtr, std::string>>
TVEXA_MailService_SendAndReceive_MainThread::TWorkerThreads::Workers() const {
    std::lock_guard<std::mutex> lock(FLock);
    std::vector<std::pair<TVEXA_MailService_WorkerThreadPtr, std::string>> workers;
    for (const auto& [key, entry] : FItems) workers.push_back({entry.Worker, entry.Database});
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
    auto left = [&] { return platform::CeilWait(deadline - std::chrono::steady_clock::now()); };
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
        struct TListed {
            TGUID GUID;
            std::string Key;       // the GUID's text
            std::string Database;  // empty: no file named, nothing to share
            std::string Name;
            bool Holds = false;       // a restore lock or a broker
            std::string Credentials;  // as stored: the user, password and role
        };
        std::vector<TListed> listed;  // every readable connection once, in list order
        {
            // The stored values as read, not items, and without the resting periods: a
            // pass needs a few values of each connection, and runs again after every
            // change of the registry. A value missing in the registry has the item's
            // default (no lock, no broker, the default server), as the worker reads it.
            const TStoredSettingsPtr stored = ReadStoredConnectionValues();
            for (const TStoredConnectionKey& key : stored->Connections) {
                if (!key.Connection) continue;
                const TStoredConnection& connection = *key.Connection;
                const std::string guid = GuidToString(connection.GUID);
                if (std::any_of(listed.begin(), listed.end(), [&](const TListed& l) { return l.Key == guid; }))
                    continue;
                listed.push_back({connection.GUID, guid,
                                  ServedDatabaseKey(connection.ServerName.value_or(kDefaultConnectionServerName),
                                                    connection.DatabaseName.value_or("")),
                                  connection.ConnectionName.value_or(""),
                                  TVEXA_MailService_SendAndReceive_CustomWorkerThread::HoldsItsDatabase(connection),
                                  connection.AccessTokenA.value_or("") + '\n' + connection.AccessTokenB.value_or("") +
                                      '\n' + connection.AccessTokenC.value_or("")});
            }
        }
        // The database each running worker attaches: its own values, fixed for its life,
        // keyed when it was added, which may differ from what its connection names now
        // (also when the same name now reaches another file, or a file that appeared).
        struct TRunning {
            std::string Database;
            bool AttachFailed = false;
            bool LoginRefused = false;
        };
        std::map<std::string, TRunning> running;
        for (const auto& [worker, database] : FWorkerThreads->Workers())
            running[worker->GUIDText()] = {database, worker->AttachFailed(), worker->LoginRefused()};
        auto workerOf = [&](const TListed& c) -> const TRunning* {
            const auto it = running.find(c.Key);
            return it != running.end() && it->second.Database == c.Database ? &it->second : nullptr;
        };

        // A connection whose worker could not open the database is remembered, also once
        // its worker has gone, until it opens it, names another database or is given
        // other credentials.
        std::map<std::string, TAttachFailure> failed;
        for (const TListed& c : listed) {
            if (c.Database.empty()) continue;
            const TRunning* worker = workerOf(c);
            const auto before = FAttachFailed.find(c.Key);
            if (worker && worker->AttachFailed)
                failed[c.Key] = {c.Database, c.Credentials, worker->LoginRefused};
            else if (!worker && before != FAttachFailed.end() && before->second.Database == c.Database &&
                     before->second.Credentials == c.Credentials)
                failed[c.Key] = before->second;
        }

        // A restore (or a broker) on any connection of a database holds it from every
        // worker: a restore found by the file's path locks the first connection naming
        // it, which need not be the one served.
        std::set<std::string> held;
        std::map<std::string, std::vector<std::size_t>> candidates;  // per database, in list order
        std::map<std::string, std::vector<TGUID>> naming;           // every connection of a database
        for (std::size_t i = 0; i < listed.size(); ++i) {
            if (listed[i].Database.empty()) continue;
            if (listed[i].Holds) held.insert(listed[i].Database);
            naming[listed[i].Database].push_back(listed[i].GUID);
        }
        std::vector<std::size_t> served;
        for (std::size_t i = 0; i < listed.size(); ++i) {
            if (listed[i].Holds) continue;
            if (listed[i].Database.empty())
                served.push_back(i);
            else if (held.count(listed[i].Database) == 0)
                candidates[listed[i].Database].push_back(i);
        }

        // Two workers on one database would both send its queue (every mail twice) or
        // both fetch its accounts: one connection serves it. The one whose worker serves
        // it keeps it while that worker can open the database; one that cannot hands it
        // to the next connection naming it that has not failed (a closed gate otherwise, a
        // rest period or the database's switch, hands nothing over); else the first listed
        // gets it.
        auto shown = [](const TListed& c) { return (c.Name.empty() ? std::string() : "\"" + c.Name + "\" ") + c.Key; };
        std::vector<std::pair<std::string, std::string>> sameDatabase;
        for (auto& [database, indices] : candidates) {
            const std::size_t n = indices.size();
            std::size_t holder = n;
            for (std::size_t k = 0; k < n && holder == n; ++k) {
                const TRunning* worker = workerOf(listed[indices[k]]);
                if (worker && !worker->AttachFailed) holder = k;
            }
            for (std::size_t k = 0; k < n && holder == n; ++k)
                if (failed.count(listed[indices[k]].Key) == 0) holder = k;
            if (holder == n) {
                // None opens it (an outage of the database, or each refused): it stays
                // with the connection whose worker tried last, which goes on trying at its
                // own pace, so an outage starts no worker and writes no entry pass after
                // pass. A refused login is that connection's own: it hands the database on
                // to the next one that failed otherwise, for which the database may open
                // now.
                std::size_t last = n;
                for (std::size_t k = 0; k < n && last == n; ++k) {
                    const TRunning* worker = workerOf(listed[indices[k]]);
                    if (worker && worker->AttachFailed) last = k;
                }
                auto refused = [&](std::size_t k) { return failed.at(listed[indices[k]].Key).LoginRefused; };
                if (last == n || refused(last)) {
                    const std::size_t from = last == n ? 0 : last + 1;
                    for (std::size_t j = 0; j < n && holder == n; ++j)
                        if (!refused((from + j) % n)) holder = (from + j) % n;
                }
                if (holder == n) holder = last == n ? 0 : last;
            }
            const TListed& kept = listed[indices[holder]];
            served.push_back(indices[holder]);
            for (std::size_t k = 0; k < n; ++k) {
                if (k == holder) continue;
                const TListed& w = listed[indices[k]];
                sameDatabase.push_back({w.Key + kept.Key,
                                        "The connection " + shown(w) + " names the same database as the connection " +
                                            shown(kept) + " (" + database +
                                            "): only the latter is served, so that no mail is handled twice"});
            }
        }
        std::sort(served.begin(), served.end());  // workers start in list order
        FAttachFailed = std::move(failed);
        WarnSameDatabase(sameDatabase);

        // A worker whose connection is not served, or names another database now, ends.
        for (const auto& [guid, worker] : running) {
            const bool keep = std::any_of(served.begin(), served.end(), [&](std::size_t i) {
                return listed[i].Key == guid && listed[i].Database == worker.Database;
            });
            if (!keep) FWorkerThreads->RemoveWorkerThread(StringToGuid(guid));
        }
        for (const std::size_t i : served) {
            if (Terminated()) return;
            const TListed& w = listed[i];
            std::vector<TGUID> siblings;
            if (!w.Database.empty())
                for (const TGUID& other : naming.at(w.Database))
                    if (other != w.GUID) siblings.push_back(other);
            if (const auto worker = FWorkerThreads->Find(w.GUID)) {
                worker->SetDatabaseSiblings(std::move(siblings));
                continue;
            }
            // The worker of the connection that held the database before, or this
            // connection's worker for the database it named before, may still be ending
            // with the mail in hand: the new one starts once it has ended.
            if (FWorkerThreads->Ending(w.Database, w.GUID)) continue;
            auto worker = CreateWorkerThread(w.GUID);
            worker->SetDatabaseSiblings(std::move(siblings));
            std::weak_ptr<TWorkerThreads> table = FWorkerThreads;
            worker->SetRemoveProc([table](TVEXA_MailService_SendAndReceive_CustomWorkerThread& aWorker) {
                if (auto t = table.lock()) t->RemoveWorkerThread(aWorker);
            });
            // Keyed by what the worker itself opens (read when it was made).
            FWorkerThreads->AddWorkerThread(worker, ServedDatabaseKey(worker->ServerName(), worker->DatabaseFile()));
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
