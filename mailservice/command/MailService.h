#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "mailservice/command/MailServiceInterface.h"

namespace vexa {

class TVEXA_Service_Thread;
class TIBDatabase;
class TCustomVexaTransaction;
class TIBQuery;

// Carries out the mail service's commands. Made either without a database (connection
// settings, state, version) or bound to one database: a database file name or the GUID
// text of a configured connection. A bound object that connects holds its own connection
// (transaction "concurrency", "nowait") from construction to release.
//
// Every statement binds its values; nothing is pasted into SQL text.
class TVexaMailService : public IVexaMailService {
public:
    explicit TVexaMailService(TVEXA_Service_Thread* aServiceThread);
    // aDatabase: a database file name or a connection's GUID text (bound to that
    // connection's file). aConnect false: bound to the name but without a database connection; for the
    // operations that work only on the registry and the named mutex (restore lock, new
    // mails), so that a database in the middle of a restore can always be unlocked.
    TVexaMailService(TVEXA_Service_Thread* aServiceThread, const std::string& aDatabase, bool aConnect = true);
    ~TVexaMailService() override;

    // An unbound object.
    static IVexaMailServicePtr CreateMailService(TVEXA_Service_Thread* aServiceThread);
    // Registers the database (a file name that is no connection yet is added with the
    // defaults and stays), then makes the object bound to its file. A text longer than
    // TCommandFieldBounds::DatabaseName raises (naming the field) before anything is
    // registered. A GUID text that
    // names no connection raises EVexaMailServiceServiceException "Database registration
    // failed (<name>)!".
    static std::unique_ptr<TVexaMailService> CreateMailService(TVEXA_Service_Thread* aServiceThread,
                                                               const std::string& aDatabaseFile,
                                                               bool aConnect = true);

    bool CheckConnection() override { return true; }
    bool CheckInbox(std::int64_t aAccountKey, std::string& aStatusInfo) override;
    bool CheckOutbox(std::int64_t aAccountKey, std::string& aStatusInfo) override;
    bool BeginRestore() override;
    bool EndRestore() override;
    std::int64_t GetCurrentState(const std::string& aDatabase) override;
    bool NewMailsAvailableForSent() override;
    bool ReceiveMails(std::int64_t aAccountKey, std::string& aStatusInfo) override;
    bool VersionInfo(std::string& aVersionInfo) override;
    bool CheckConnectionSettings(const std::string& aConnectionDataXML) override;
    bool GetConnectionSettings(const std::string& aConnectionGUID, std::string& aConnectionDataXML) override;
    bool DeleteConnectionSettings(const std::string& aConnectionGUID) override;
    bool UpdateConnectionSettings(const std::string& aConnectionDataXML) override;

    // Connection XML above the large-document size waits for its turn with the others
    // (15111, 15114); meanwhile aCheck is called now and then, and what it raises ends the
    // command before the document is read. Without it the command waits for its turn.
    void CheckWhileWaitingForTurn(std::function<void()> aCheck) { FTurnCheck = std::move(aCheck); }
    // The inbox and outbox tests ask aStopRequested while they wait for the mail server
    // or the token endpoint: true ends the wait at once and the test fails. Without it
    // they wait for the connection time-out.
    void SetStopRequested(std::function<bool()> aStopRequested) { FStopRequested = std::move(aStopRequested); }

    // An information entry through the service thread's event-log output; nothing
    // without a service thread.
    void LogInformation(const std::string& aName, const std::string& aMessage, const std::string& aDetails);

    const std::string& DatabaseFile() const { return FDatabaseFile; }

private:
    void ConnectDatabase();
    // The transaction of a connected object; raises when the object has no connection.
    TCustomVexaTransaction& Transaction();
    // CheckConnectionSettings and UpdateConnectionSettings: adds an unknown connection
    // (broker fields cleared) or, with aUpdate, copies the listed fields onto the known one.
    // A field beyond its TCommandFieldBounds bound (and not the value stored) raises and
    // nothing is stored.
    bool StoreConnection(const std::string& aConnectionDataXML, bool aUpdate);

    std::unique_ptr<TIBDatabase> FDatabase;
    std::unique_ptr<TCustomVexaTransaction> FTransaction;
    TVEXA_Service_Thread* FServiceThread;
    // The connection as the caller named it (its GUID text or its database file name):
    // with a GUID, connections on other servers with the same file name stay untouched.
    std::string FConnectionRef;
    std::string FDatabaseFile;
    std::function<void()> FTurnCheck;
    std::function<bool()> FStopRequested;
};

}  // namespace vexa
