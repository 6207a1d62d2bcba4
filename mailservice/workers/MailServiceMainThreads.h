#pragma once
#include <chrono>
#include <memory>

#include "mailservice/workers/MainThread.h"

namespace vexa {

// The two main threads the service program runs: one keeps a send worker, the other a
// receive worker, for every served connection. Both are made suspended; the service
// starts them with Start() and ends them with Stop(limit), which terminates every worker
// and waits (bounded) until each has recorded the mail in hand and ended.
std::shared_ptr<TVEXA_MailService_SendAndReceive_MainThread> NewSendMainThread(platform::Service* aService);
std::shared_ptr<TVEXA_MailService_SendAndReceive_MainThread> NewReceiveMainThread(platform::Service* aService);

}  // namespace vexa
