#include "mailservice/workers/MailServiceMainThreads.h"

#include "mailservice/workers/ReceiveWorkerThread.h"
#include "mailservice/workers/SendWorkerThread.h"
#include "mailservice/workers/UnrecordedOutcomes.h"

namespace vexa {

std::shared_ptr<TVEXA_MailService_SendAndReceive_MainThread> NewSendMainThread(platform::Service* aService) {
    // Held by the main thread (through its factory), so a connection's new worker knows
    // the mails whose outcome its predecessors could not store.
    auto unrecorded = std::make_shared<TUnrecordedOutcomesByConnection>();
    auto thread = std::make_shared<TVEXA_MailService_SendAndReceive_MainThread>(
        aService, "TVEXA_MailService_Send_WorkerThread",
        [unrecorded](platform::Service* s, const TGUID& g) -> TVEXA_MailService_WorkerThreadPtr {
            return std::make_shared<TVEXA_MailService_Send_WorkerThread>(s, g, unrecorded->For(g));
        });
    // What the service knew only in memory ends with it: the mails whose outcome the
    // database never took are still queued there. The ones that went out may go again
    // after the restart (as the mail in hand may after a kill); the failed ones are tried
    // again. The administrator hears which.
    thread->SetStoppedAction([unrecorded](TVEXA_MailService_SendAndReceive_MainThread& aThread) {
        for (const auto& connection : unrecorded->Unrecorded()) {
            const std::string details = "GUID: " + connection.GUID + "\r\nDatabase: " + connection.Database;
            if (!connection.Sent.empty())
                aThread.EventLog_Warning("VEXA MailService",
                                         OutcomesOfShippingItems(connection.Sent) + " could not be stored: " +
                                             (connection.Sent.size() == 1 ? "the mail" : "these mails") +
                                             " went out and may be sent again after a restart",
                                         details);
            if (!connection.Failed.empty())
                aThread.EventLog_Warning("VEXA MailService",
                                         OutcomesOfShippingItems(connection.Failed) + " could not be stored: " +
                                             (connection.Failed.size() == 1 ? "the mail was" : "these mails were") +
                                             " not delivered and will be tried again after a restart",
                                         details);
        }
    });
    return thread;
}

std::shared_ptr<TVEXA_MailService_SendAndReceive_MainThread> NewReceiveMainThread(platform::Service* aService) {
    return std::make_shared<TVEXA_MailService_SendAndReceive_MainThread>(
        aService, "TVEXA_MailService_Receive_WorkerThread",
        [](platform::Service* s, const TGUID& g) -> TVEXA_MailService_WorkerThreadPtr {
            return std::make_shared<TVEXA_MailService_Receive_WorkerThread>(s, g);
        });
}

}  // namespace vexa
