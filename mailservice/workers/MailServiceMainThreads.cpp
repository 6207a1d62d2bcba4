#include "mailservice/workers/MailServiceMainThreads.h"

#include "mailservice/workers/ReceiveWorkerThread.h"
#include "mailservice/workers/SendWorkerThread.h"
#include "mailservice/workers/UnrecordedOutcomes.h"

namespace vexa {

std::shared_ptr<TVEXA_MailService_SendAndReceive_MainThread> NewSendMainThread(platform::Service* aService) {
    // Held by the main thread (through its factory), so a connection's new worker knows
    // the mails whose outcome its predecessors could not store.
    auto unrecorded = std::make_shared<TUnrecordedOutcomesByConnection>();
    return std::make_shared<TVEXA_MailService_SendAndReceive_MainThread>(
        aService, "TVEXA_MailService_Send_WorkerThread",
        [unrecorded](platform::Service* s, const TGUID& g) -> TVEXA_MailService_WorkerThreadPtr {
            return std::make_shared<TVEXA_MailService_Send_WorkerThread>(s, g, unrecorded->For(g));
        });
}

std::shared_ptr<TVEXA_MailService_SendAndReceive_MainThread> NewReceiveMainThread(platform::Service* aService) {
    return std::make_shared<TVEXA_MailService_SendAndReceive_MainThread>(
        aService, "TVEXA_MailService_Receive_WorkerThread",
        [](platform::Service* s, const TGUID& g) -> TVEXA_MailService_WorkerThreadPtr {
            return std::make_shared<TVEXA_MailService_Receive_WorkerThread>(s, g);
        });
}

}  // namespace vexa
