#include "mailservice/workers/MailServiceMainThreads.h"

#include "mailservice/workers/ReceiveWorkerThread.h"
#include "mailservice/workers/SendWorkerThread.h"

namespace vexa {

std::shared_ptr<TVEXA_MailService_SendAndReceive_MainThread> NewSendMainThread(platform::Service* aService) {
    return std::make_shared<TVEXA_MailService_SendAndReceive_MainThread>(
        aService, "TVEXA_MailService_Send_WorkerThread",
        [](platform::Service* s, const TGUID& g) -> TVEXA_MailService_WorkerThreadPtr {
            return std::make_shared<TVEXA_MailService_Send_WorkerThread>(s, g);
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
