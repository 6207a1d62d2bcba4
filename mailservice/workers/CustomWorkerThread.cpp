/*
 * Gives mail workers their common ground: a gate that decides whether a cycle may run, a database
 * session for each piece of work, and a loop over accounts that survives the failure of one. The
 * server name and database file are fixed at construction, while the other connection values are
 * looked up again at each use, so a connection can change or vanish between two calls. The gate
 * goes through the same session method as other work, and its failures end as a closed gate.
 * Removal callback and sibling list each have their own lock.
 */
#include "mailservice/workers/CustomWorkerThread.h"

#include <algorithm>

#include "framework/core/Format.h"
#include "framework/db/DatabaseHelper.h"
#include "mailservice/core/Exceptions.h"
#include "mailservice/settings/CommonSettings.h"
#include "mailservice/settings/CommonSettingsFactory.h"
#include "mailservice/settings/ConnectionStateBits.h"
#include "mailservice/settings/ConnectionsList.h"
#include "mailservice/settings/RestingTimeClock.h"
#include "mailservice/settings/StoredSettings.h"
#include "mailservice/workers/WorkerStatements.h"

namespace vexa {

// Raises when the GUID has no connection, so a constructed worker had one at least at that moment;
// later lookups must still expect null.
TVEXA_MailService_SendAndReceive_CustomWorkerThread::TVEXA_MailService_SendAndReceive_CustomWorkerThread(
    platform::Service* aService, const TGUID& aGUID)
    : TVexa_MailService_CustomThread(aService), FGUID(aGUID) {
    const auto connection = MailService_Connection_Settings(aGUID);
    if (!connection) EVexaMailService::RaiseException("invalid connection GUID");
    FDatabaseFile = connection->GetDatabaseFileName();
    FServerName = connection->GetServerName();
}

const std::vector<std::string>& TVEXA_MailService_SendAndReceive_CustomWorkerThread::WorkerTransactionParams() {
    // In Firebird's terms, reads see the latest committed record versions, and a lock conflict is
    // waited for at most one second before it raises.
    static const std::vector<std::string> params{"read_committed", "rec_version", "write", "wait", "lock_timeout=1"};
    return params;
}

// Sleeps in slices of half a second and returns false as soon as a slice reports termination. The
// test comes after the sleep, so zero or negative seconds still cost one slice, and 2 seconds take
// about four. The steady clock keeps changes of the system time out of the measure.
bool TVEXA_MailService_SendAndReceive_CustomWorkerThread::PauseBetweenAccounts(std::int64_t aSeconds) {
    const auto wanted = std::chrono::milliseconds(std::max<std::int64_t>(aSeconds, 0) * 1000);
    const auto start = std::chrono::steady_clock::now();
    do {
        if (!SleepUnlessTerminated(std::chrono::milliseconds(500))) return false;
    } while (std::chrono::steady_clock::now() - start < wanted);
    return true;
}

std::int32_t TVEXA_MailService_SendAndReceive_CustomWorkerThread::ConnectionValue(TConnectionValue aValue,
                                                                                 std::int32_t aFallback) const {
    const auto connection = MailService_Connection_Settings(FGUID);
    return connection ? ((*connection).*aValue)() : aFallback;
}

std::string TVEXA_MailService_SendAndReceive_CustomWorkerThread::AccountLine(const std::string& aServer,
                                                                             const std::string& aUserName) const {
    return "\r\nServer: " + aServer + "\r\nUserName: " + aUserName + "\r\nGUID: " + GUIDText() +
           "\r\nDatabase: " + ServerName() + ":" + DatabaseFile();
}

void TVEXA_MailService_SendAndReceive_CustomWorkerThread::ForEachAccount(
    TCustomVexaTransaction& TR, TIBCustomDataSet& aAccounts, const std::string& aColumnPrefix,
    TConnectionValue aReconnectTimeoutSec, const std::string& aErrorTitle, const TAccountProc& aProc) {
    // Read once for the whole pass: a changed timeout takes effect with the next pass. A
    // connection that is gone gives no pause beyond the minimum slice.
    const std::int64_t pauseSec = ConnectionValue(aReconnectTimeoutSec, 0);
    bool first = true;
    for (aAccounts.First(); !aAccounts.Eof(); aAccounts.Next()) {
        // Stopping simply returns, so the caller cannot tell a halted pass from a finished one by
        // the call itself.
        if (Terminated() || CycleHalted()) return;
        if (first)
            first = false;
        else if (!PauseBetweenAccounts(pauseSec))
            return;
        const std::string line = AccountLine(aAccounts.FieldByName(aColumnPrefix + "SERVER").AsString(),
                                             aAccounts.FieldByName(aColumnPrefix + "USERNAME").AsString());
        try {
            aProc(line);
        } catch (const std::exception& e) {
            // Only this account's uncommitted work is undone; what was committed stays.
            try {
                // Retaining keeps the transaction open for the accounts that follow. A failure of
                // the rollback is swallowed so that the account's own error is still logged.
                TR.RollbackRetaining();
            } catch (const std::exception&) {
            }
            EventLog_Error(aErrorTitle, std::string(e.what()) + "\r\n" + ExceptionClassName(e), line);
        }
    }
}

void TVEXA_MailService_SendAndReceive_CustomWorkerThread::ActiveChanged(bool aActive) {
    // Only this worker's bit of its own connection: one registry value, not a settings
    // object of every connection (a stop runs this for every worker in turn).
    ChangeConnectionStateBits(FGUID, GetStateMask(), aActive);
}

void TVEXA_MailService_SendAndReceive_CustomWorkerThread::InternalExecute() {
    NameThread("WorkerThread" + GUIDText());
}

void TVEXA_MailService_SendAndReceive_CustomWorkerThread::ThreadExiting() {
    TVexa_MailService_CustomThread::ThreadExiting();
    DoRemove();
}

void TVEXA_MailService_SendAndReceive_CustomWorkerThread::SetRemoveProc(
    TVEXA_MailService_SendAndReceive_CustomWorkerThreadRemoveProc aProc) {
    std::lock_guard<std::mutex> lock(FRemoveLock);
    FRemoveProc = std::move(aProc);
}

// Runs the callback at most once. FRemoved is set under the lock before the call, and the call
// uses a copy outside the lock, so the callback may itself call SetRemoveProc without deadlock.
// Without a callback FRemoved stays false, and one set later can still run at a later DoRemove.
void TVEXA_MailService_SendAndReceive_CustomWorkerThread::DoRemove() {
    TVEXA_MailService_SendAndReceive_CustomWorkerThreadRemoveProc proc;
    {
        std::lock_guard<std::mutex> lock(FRemoveLock);
        if (FRemoved || !FRemoveProc) return;
        FRemoved = true;
        proc = FRemoveProc;
    }
    proc(*this);
}

bool TVEXA_MailService_SendAndReceive_CustomWorkerThread::CanExecute() {
    try {
        const bool open = gateChecks();
        // Only an open gate re-arms the warning. A lasting fault is therefore warned of once here,
        // not at every check, and a gate closed for an ordinary reason changes nothing.
        if (open) FGateWarned = false;
        return open;
    } catch (const std::exception& e) {
        if (!FGateWarned) {
            FGateWarned = true;
            EventLog_Warning(ClassName(), "The worker's gate stays closed: " + std::string(e.what()),
                             "ConnectionID: " + GUIDText() + "\r\nDB: " + FDatabaseFile);
        }
        return false;
    }
}

// True for a non-zero lock count, or for a broker that has both a name and a positive port. Values
// that are not stored count as 0 or empty, so a broker name without a port does not hold the
// database. gateChecks applies the same conditions to the worker's own connection.
bool TVEXA_MailService_SendAndReceive_CustomWorkerThread::HoldsItsDatabase(const TStoredConnection& aConnection) {
    return aConnection.LockCount.value_or(0) != 0 ||
           (!aConnection.BrokerServerName.value_or("").empty() && aConnection.BrokerServerPort.value_or(0) > 0);
}

void TVEXA_MailService_SendAndReceive_CustomWorkerThread::SetDatabaseSiblings(std::vector<TGUID> aGUIDs) {
    std::lock_guard<std::mutex> lock(FSiblingsLock);
    FSiblings = std::move(aGUIDs);
}

// Tests from cheap to costly: termination, own connection, siblings, and only then a database
// session. A locked or resting connection therefore causes no login.
bool TVEXA_MailService_SendAndReceive_CustomWorkerThread::gateChecks() {
    if (Terminated()) return false;
    {
        // Only this connection is made from the registry's values, and of the others only
        // those naming this database are read, each by its key: a check costs the same
        // however many other connections (and their resting periods) are stored.
        const auto connection = MailService_Connection_Settings(FGUID);
        if (!connection) return false;  // gone: stays closed until the pass removes us
        if (connection->GetLockCount() != 0) return false;
        if (!connection->GetBrokerServerName().empty() && connection->GetBrokerServerPort() > 0) return false;
        if (connection->GetRestingPeriods().IsRestingTime(LocalDateTimeNow())) return false;
    }
    // Copied so that the registry reads below run without the lock and do not hold up
    // SetDatabaseSiblings.
    std::vector<TGUID> siblings;
    {
        std::lock_guard<std::mutex> lock(FSiblingsLock);
        siblings = FSiblings;
    }
    // A restore of the database runs under whichever connection the command found.
    for (const TGUID& sibling : siblings) {
        const auto other = ReadStoredConnectionNow(sibling);
        // A sibling that is gone or unreadable does not close the gate.
        if (other && HoldsItsDatabase(*other)) return false;
    }
    bool open = false;
    UseTransaction([&](TCustomVexaTransaction& TR) {
        // A missing row or a NULL value raises the variant conversion error.
        open = TR.SelectValue(workersql::kGate).AsBoolean();
    });
    return open;
}

// Opens a new database connection for each call, runs aProc in one transaction, commits and
// closes. Any exception from aProc undoes its uncommitted work and reaches the caller. An empty
// aProc only tests that connecting and committing succeed.
void TVEXA_MailService_SendAndReceive_CustomWorkerThread::UseTransaction(const Tvx_TransactionProc& aProc) {
    try {
        TIBDatabase database;
        database.SetServerType("VEXAServer");
        database.SetLoginPrompt(false);
        database.SetDatabaseName(TIBDatabase::DatabaseNameFor(FServerName, FDatabaseFile));
        bool extendedLogging = false;
        {
            // Looked up anew for each session, so changed credentials apply from the next call
            // without a new worker.
            const auto connection = MailService_Connection_Settings(FGUID);
            if (!connection) EVexaMailService::RaiseException("invalid connection GUID");
            database.SetParamValue("user_name", connection->GetUserName());
            database.SetParamValue("password", connection->GetPassword());
            database.SetParamValue("sql_role_name", connection->GetRole());
            database.SetParamValue("lc_ctype", "iSO8859_1");
            const TStoredCommon stored = ReadStoredCommonNow();
            extendedLogging = stored.ExtendedLogging.value_or(false);
            // A server that accepts and never answers holds the worker no longer than this.
            const std::int32_t connectTimeout = TMailService_Common_Settings::ClampConnectionTimeOut(
                stored.ConnectionTimeOut.value_or(TMailService_Common_Settings::DefaultConnectionTimeOut));
            database.SetParamValue("connect_timeout", std::to_string(connectTimeout));
        }
        try {
            database.Open();
        } catch (const EIBError& e) {
            // Tells a refused login from other attach failures. Success clears only FAttachFailed,
            // so FLoginRefused describes the last failed attempt. Errors raised before Open leave
            // both flags as they were.
            FLoginRefused = e.IBErrorCode() == isc_login;
            FAttachFailed = true;
            throw;
        } catch (...) {
            FLoginRefused = false;
            FAttachFailed = true;
            throw;
        }
        FAttachFailed = false;
        if (extendedLogging) {
            std::string params;
            for (const std::string& line : database.Params()) {
                const auto eq = line.find('=');
                // Replaces the value with as many asterisks as it has characters: for
                // "password=abc", eq is 8 and 12 - 8 - 1 gives three.
                if (eq != std::string::npos && line.compare(0, eq, "password") == 0)
                    params += line.substr(0, eq + 1) + std::string(line.size() - eq - 1, '*') + "\r\n";
                else
                    params += line + "\r\n";
            }
            EventLog_Information(ClassName() + " is creating a DB Connection",
                                 "Database: " + database.DatabaseName() + "\r\nParams: \r\n" + params,
                                 "ConnectionID: " + GUIDText() + "\r\nDB: " + FDatabaseFile);
        }
        // Declared after database and so destroyed before it when an exception unwinds; it holds a
        // pointer to that object.
        std::unique_ptr<TCustomVexaTransaction> TR;
        try {
            TR = std::make_unique<TCustomVexaTransaction>(&database);
            TR->SetAutoStart(false);
            TR->SetDefaultAction(TTransactionAction::taRollback);
            // Must be set before StartTransaction, which starts with the parameters present at
            // that time.
            TR->Params() = WorkerTransactionParams();
            TR->StartTransaction();
        } catch (const std::exception& e) {
            throw EVexaMailServiceServiceException("Create Transaction failed! " + std::string(e.what()));
        }
        if (aProc) {
            try {
                aProc(*TR);
            } catch (...) {
                // The inner catch keeps a failing rollback from replacing the first error: once it
                // has ended, the throw below passes on aProc's exception.
                try {
                    TR->RollbackRetaining();
                } catch (...) {
                }
                throw;
            }
        }
        TR->CommitRetaining();
        TR->Commit();
        // The transaction object goes before the connection it points to is closed.
        TR.reset();
        database.Close();
    } catch (const std::exception& e) {
        // Logged here with the connection's details and then passed on, since only the caller
        // knows whether the failure ends its work; CanExecute turns it into a closed gate.
        EventLog_Error("Exception raised in TVEXA_MailService_SendAndReceive_CustomWorkerThread.UseTransaction",
                       e.what(),
                       Format("%s\r\nConnectionID: %s\r\nDB: %s",
                              {ExceptionClassName(e), GUIDText(), FDatabaseFile}));
        throw;
    }
}

}  // namespace vexa
