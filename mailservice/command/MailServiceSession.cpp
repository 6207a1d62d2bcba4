#include "mailservice/command/MailServiceSession.h"

#include <exception>
#include <optional>
#include <string>

#include "framework/net/ComException.h"
#include "mailservice/command/CommandNumbers.h"
#include "mailservice/command/MailService.h"
#include "mailservice/core/Exceptions.h"

namespace vexa {

bool TVEXA_MailService_Session::IsKnownCommand(std::int64_t aCommand) {
    return (aCommand >= cmdCheckConnection && aCommand <= cmdReceiveMails) ||
           (aCommand >= cmdCheckConnectionSettings && aCommand <= cmdGetCurrentState);
}

void TVEXA_MailService_Session::HandleContext() {
    TCustomServerSessionImpl::HandleContext();
    const std::int64_t command = ReadCommand();
    FIOHandler.WriteOK(FEndToEndData);
    if (!IsKnownCommand(command)) {
        FIOHandler.WriteUnknownCommand(FEndToEndData);
        return;
    }
    try {
        RunCommand(command);
    } catch (const std::exception& e) {
        try {
            FIOHandler.WriteException(FEndToEndData, e);
            FIOHandler.Flush();
        } catch (...) {
            // the client has gone; the exchange ends all the same
        }
        throw;
    }
}

void TVEXA_MailService_Session::RunCommand(std::int64_t aCommand) {
    TFrameIO& io = FIOHandler;
    TVEXA_Service_Thread* thread = FServiceThread;
    bool flag = false;
    std::string text;

    // Arguments are read in the table's order before the service object is made.
    switch (aCommand) {
        case cmdCheckConnection:
            flag = TVexaMailService::CreateMailService(thread)->CheckConnection();
            break;
        case cmdVersionInfo:
            flag = TVexaMailService::CreateMailService(thread)->VersionInfo(text);
            break;
        case cmdCheckInbox:
        case cmdCheckOutbox:
        case cmdReceiveMails: {
            const std::string database = io.ReadString();
            const std::int64_t accountKey = io.ReadInt64();
            const std::optional<TThreadShare::Ticket> place =
                FDatabaseShare ? FDatabaseShare->TryTake() : std::nullopt;
            if (FDatabaseShare && !place)
                EVexaMailServiceServiceException::RaiseException(
                    "All %d places for commands that connect to a database are taken; please try again later!",
                    {static_cast<std::int64_t>(FDatabaseShare->Size())});
            auto service = TVexaMailService::CreateMailService(thread, database);
            // A mail server or token endpoint that never answers is waited for no longer
            // than the connection: once it is closed (the server's stop closes them all)
            // or reset by the peer, no reply can reach anyone.
            service->SetStopRequested([&connection = io.Connection()] { return connection.Broken(); });
            flag = aCommand == cmdCheckInbox    ? service->CheckInbox(accountKey, text)
                   : aCommand == cmdCheckOutbox ? service->CheckOutbox(accountKey, text)
                                                : service->ReceiveMails(accountKey, text);
            break;
        }
        case cmdBeginRestore:
        case cmdEndRestore:
        case cmdNewMailsAvailableForSent: {
            // Registry and named mutex only: no database connection is opened, so a
            // database that is being restored can always be unlocked again.
            const std::string database = io.ReadString();
            auto service = TVexaMailService::CreateMailService(thread, database, false);
            flag = aCommand == cmdBeginRestore ? service->BeginRestore()
                   : aCommand == cmdEndRestore ? service->EndRestore()
                                               : service->NewMailsAvailableForSent();
            break;
        }
        case cmdCheckConnectionSettings:
        case cmdUpdateConnectionSettings: {
            const std::string xml = io.ReadString();
            TVexaMailService service(thread);
            // A large document waits for its turn with the others; once the connection is
            // closed (the server's stop closes them all) or reset by the peer, no reply can
            // reach anyone: the command ends without reading it.
            service.CheckWhileWaitingForTurn([&connection = io.Connection()] {
                if (connection.Broken()) throw ENetworkError("Connection closed.");
            });
            flag = aCommand == cmdCheckConnectionSettings ? service.CheckConnectionSettings(xml)
                                                          : service.UpdateConnectionSettings(xml);
            break;
        }
        case cmdGetConnectionSettings: {
            const std::string guid = io.ReadString();
            flag = TVexaMailService::CreateMailService(thread)->GetConnectionSettings(guid, text);
            if (!flag) text.clear();
            break;
        }
        case cmdDeleteConnectionSettings:
            flag = TVexaMailService::CreateMailService(thread)->DeleteConnectionSettings(io.ReadString());
            break;
        case cmdGetCurrentState: {
            const std::string database = io.ReadString();
            const std::int64_t state = TVexaMailService::CreateMailService(thread)->GetCurrentState(database);
            io.WriteResult(FEndToEndData);
            io.WriteInt64(state);
            return;
        }
        default:
            break;
    }
    io.WriteResult(FEndToEndData);
    io.WriteBoolean(flag);
    switch (aCommand) {
        case cmdVersionInfo:
        case cmdCheckInbox:
        case cmdCheckOutbox:
        case cmdReceiveMails:
        case cmdGetConnectionSettings:
            io.WriteString(text);
            break;
        default:
            break;
    }
}

}  // namespace vexa
