/*
 * Carries out a command request on its own thread while the calling thread either blocks or keeps
 * processing messages. RunThread lists the request, gives it the client's handlers and time-outs
 * and starts it; Execute then connects, shakes hands, sends the arguments and passes each reply
 * code to HandleCallBack until one terminates the thread. Handlers that must run on the calling
 * thread travel back through TClientCallQueue, which RunThread serves between its message rounds.
 * The call queue, the list of running requests and the freeing flag live in a State held by shared
 * pointer, so a wait can go on after the client is gone.
 */
#include "mailservice/command/CustomClient.h"

#include <algorithm>
#include <exception>

#include "framework/net/ComException.h"
#include "framework/service/ServicesTools.h"

namespace vexa {

// ---- TClientCallQueue

struct TClientCallQueue::Pending {
    // A call and its outcome, shared by the requesting and the serving thread. The flags change
    // only under FLock; error is written before done is set, so whoever sees done may read it.
    std::function<void()> call;
    bool done = false;
    bool taken = false;
    std::exception_ptr error;
};

void TClientCallQueue::Synchronize(const std::function<void()>& aCall, const std::function<bool()>& aAbandon) {
    auto pending = std::make_shared<Pending>();
    pending->call = aCall;
    std::unique_lock lock(FLock);
    FCalls.push_back(pending);
    FChanged.notify_all();
    while (!pending->done) {
        // Only a call that nobody has taken can be given up. Once taken it may be running, and it
        // can refer to locals of the requesting thread, which must therefore stay here until done.
        if (!pending->taken && aAbandon && aAbandon()) {
            FCalls.erase(std::remove(FCalls.begin(), FCalls.end(), pending), FCalls.end());
            throw ENetworkError("Connection closed.");
        }
        // The wait is bounded so that aAbandon is asked again about every 15 ms, even when nobody
        // notifies.
        FChanged.wait_for(lock, std::chrono::milliseconds(15));
    }
    if (pending->error) std::rethrow_exception(pending->error);
}

void TClientCallQueue::ServeAndWait(std::chrono::milliseconds aSlice) {
    std::unique_lock lock(FLock);
    while (!FCalls.empty()) {
        auto pending = FCalls.front();
        FCalls.pop_front();
        pending->taken = true;
        // The lock is released while the call runs, so other threads can queue calls or call Wake
        // meanwhile.
        lock.unlock();
        try {
            pending->call();
        } catch (...) {
            // Kept for Synchronize, which rethrows it on the requesting thread; the serving thread
            // goes on with the next call.
            pending->error = std::current_exception();
        }
        lock.lock();
        pending->done = true;
        FChanged.notify_all();
    }
    // The count tells a real Wake from a spurious wake-up. A Wake that came before this line is
    // not noticed by the wait, which then lasts aSlice at most.
    const std::uint64_t wakes = FWakeCount;
    FChanged.wait_for(lock, aSlice, [&] { return !FCalls.empty() || FWakeCount != wakes; });
}

void TClientCallQueue::Wake() {
    std::lock_guard lock(FLock);
    ++FWakeCount;
    FChanged.notify_all();
}

// ---- TVexa_Services_CustomServiceThread

TVexa_Services_CustomServiceThread::TVexa_Services_CustomServiceThread(const std::string& AServer,
                                                                       std::int32_t APort,
                                                                       std::int32_t AConnectionTimeOut)
    : FServer(AServer), FPort(APort), FConnectionTimeOut(AConnectionTimeOut) {}

TVexa_Services_CustomServiceThread::~TVexa_Services_CustomServiceThread() {
    // The connection is closed first, because a thread blocked in a read would not see Terminate
    // and WaitFor could last until the read times out.
    AbortConnection();
    Terminate();
    WaitFor();
}

void TVexa_Services_CustomServiceThread::SetCallQueue(TClientCallQueue* aQueue, std::function<bool()> aAbandon) {
    FCallQueue = aQueue;
    FAbandon = std::move(aAbandon);
}

void TVexa_Services_CustomServiceThread::AbortConnection() noexcept {
    std::lock_guard lock(FConnectionLock);
    // Remembered for an abort that comes before there is a connection: Execute looks at the flag
    // once it has stored FTCP.
    FAborted = true;
    if (FTCP) FTCP->Abort();
}

void TVexa_Services_CustomServiceThread::TerminatedSet() {
    // Ends the wait in ServeAndWait early, so RunThread looks at Terminated again without waiting
    // out its slice.
    if (FCallQueue) FCallQueue->Wake();
}

void TVexa_Services_CustomServiceThread::Synchronize(const std::function<void()>& aCall) {
    // Without a queue the call runs right here: RunThread sets none when its caller blocks in
    // WaitFor, since nobody would serve it.
    if (FCallQueue)
        FCallQueue->Synchronize(aCall, [this] { return Terminated() || (FAbandon && FAbandon()); });
    else
        aCall();
}

void TVexa_Services_CustomServiceThread::Execute() {
    FExceptionMessage.clear();
    FExceptionRaised = false;
    bool initialised = false;
    try {
        // A time-out of 0 or less, such as the client's default of 0, becomes 30000 ms.
        const auto timeout = std::chrono::milliseconds(FConnectionTimeOut > 0 ? FConnectionTimeOut : 30000);
        auto connection = TTcpConnection::Connect(FServer, static_cast<std::uint16_t>(FPort), timeout);
        connection->SetReadTimeout(ReadTimeOut);
        connection->SetWriteTimeout(ReadTimeOut);
        // Counted from here, so the time spent connecting is not part of the exchange bound.
        if (ExchangeTimeOut.count() > 0)
            connection->SetDeadline(std::chrono::steady_clock::now() + ExchangeTimeOut);
        {
            // Storing the connection and looking at FAborted under one lock leaves no gap: an
            // abort either finds FTCP and closes it, or has set the flag that closes it here.
            std::lock_guard lock(FConnectionLock);
            FTCP = std::move(connection);
            if (FAborted) FTCP->Abort();
        }
        FIO = std::make_unique<TFrameIO>(*FTCP);
        initialised = InitConnection();
        if (initialised && !Terminated()) {
            WriteParameters();
            // A reply that ends the request calls Terminate in HandleCallBack; after a
            // process-messages reply or an unhandled code the next code is read.
            while (!Terminated()) {
                const std::int64_t code = FIO->ReadCode(FEndToEndData);
                // Code 8 is this client's own mark for a failure; from the wire it is a
                // broken peer.
                if (code == rcClientFailure) throw ECom_Exception("Unexpected reply code 8");
                bool handled = false;
                HandleCallBack(code, handled);
            }
        }
    } catch (const std::exception& e) {
        // Errors of the connection, of reading a reply and of a handler called on the way all
        // arrive here, and the message is kept for the client-failure case of HandleCallBack.
        initialised = true;  // the failure ends the request below
        FFailureMessage = e.what();
        bool handled = false;
        HandleCallBack(rcClientFailure, handled);
    }
    // A refused handshake returns false without terminating, yet RunThread's loop ends only on
    // Terminated, so it is set here.
    if (!initialised || !Terminated()) Terminate();
    std::lock_guard lock(FConnectionLock);
    if (FTCP) FTCP->Abort();
}

bool TVexa_Services_CustomServiceThread::InitConnection() {
    FIO->WriteSignature(FEndToEndData);
    std::int64_t code = FIO->ReadCode(FEndToEndData);
    if (code == rcOK) {
        FIO->WriteCode(GetCommandCode(), FEndToEndData);
        code = FIO->ReadCode(FEndToEndData);
        // Any other answer to the command number gives false without reading further or setting
        // ExceptionRaised.
        return code == rcOK;
    }
    if (code == rcAccessDenied) {
        const std::string message = FIO->ReadString();
        Synchronize([&] {
            if (OnAccessDenied) OnAccessDenied(*this, message);
            if (AccessDeniedAction) AccessDeniedAction(*this, message);
        });
    }
    return false;
}

void TVexa_Services_CustomServiceThread::HandleCallBack(std::int64_t aCode, bool& aHandled) {
    // Lets an override deal with a code first and still call this method afterwards.
    if (aHandled) return;
    const auto underClientLock = [this](const std::function<void()>& aCall) {
        Synchronize([&] {
            // When the client lock is not obtained the handlers are skipped and the request
            // carries on as if they had run.
            if (!TVEXA_Services_Tools::LockClient()) return;
            // Releases the client lock even when a handler throws.
            struct Unlock {
                ~Unlock() { TVEXA_Services_Tools::UnLockClient(); }
            } unlock;
            aCall();
        });
    };
    // These handlers are called directly on the request thread, not through Synchronize.
    const auto raised = [this] {
        if (ExceptionRaisedEvent) ExceptionRaisedEvent(*this, FExceptionMessage, FExceptionClassName);
        if (ExceptionRaisedAction) ExceptionRaisedAction(*this, FExceptionMessage, FExceptionClassName);
    };
    switch (aCode) {
        case rcAccessDenied: {
            const std::string message = FIO->ReadString();
            underClientLock([&] {
                if (OnAccessDenied) OnAccessDenied(*this, message);
                if (AccessDeniedAction) AccessDeniedAction(*this, message);
            });
            break;
        }
        case rcResult:
            ReadResult();
            break;
        case rcUnknownCommand:
            FExceptionRaised = true;
            FExceptionMessage = "Unknown command!";
            break;
        case rcProcessMessages:
            underClientLock([&] {
                if (OnProcessMessages) OnProcessMessages(this);
                if (ProcessMessagesAction) ProcessMessagesAction(this);
            });
            // Handled, but without the Terminate below, so Execute reads on.
            aHandled = true;
            return;  // the request goes on
        case rcException:
            FExceptionRaised = true;
            FExceptionMessage = FIO->ReadString();
            // This reply carries a message only, so no class name may remain from before.
            FExceptionClassName.clear();
            raised();
            break;
        case rcClientFailure:
            FExceptionRaised = true;
            // Nothing is read here, as the connection itself may be what failed.
            FExceptionMessage = FFailureMessage;
            break;
        case rcExceptionWithClass:
            FExceptionRaised = true;
            // The class name precedes the message on the wire; swapping the two reads would swap
            // the texts.
            FExceptionClassName = FIO->ReadString();
            FExceptionMessage = FIO->ReadString();
            raised();
            break;
        default:
            return;  // not handled: the next reply is read
    }
    // Comes after the result or the exception fields are filled, because RunThread may go on to
    // aAfterEnd, which reads them, as soon as it sees Terminated.
    Terminate();
    aHandled = true;
}

// ---- TVEXA_Services_CustomClient

struct TVEXA_Services_CustomClient::State {
    TClientCallQueue queue;
    // Guards threads and freeing; the queue has a lock of its own. The list does not own its
    // threads: each belongs to the RunThread call that added it.
    std::mutex lock;
    std::list<TVexa_Services_CustomServiceThread*> threads;
    bool freeing = false;
};

TVEXA_Services_CustomClient::TVEXA_Services_CustomClient() : FState(std::make_shared<State>()) {}

TVEXA_Services_CustomClient::~TVEXA_Services_CustomClient() {
    // Every running request is told to end and its connection closed, so its wait ends;
    // RunThread frees the thread itself.
    std::lock_guard lock(FState->lock);
    // Makes a request thread waiting in Synchronize give up its call if that has not been taken
    // yet.
    FState->freeing = true;
    for (auto* t : FState->threads) {
        t->AbortConnection();
        t->Terminate();
    }
    FState->queue.Wake();
}

std::size_t TVEXA_Services_CustomClient::RunningRequests() const {
    std::lock_guard lock(FState->lock);
    return FState->threads.size();
}

void TVEXA_Services_CustomClient::RunThread(std::unique_ptr<TVexa_Services_CustomServiceThread> aThread,
                                            const TThreadProc& aBeforeStart, const TThreadProc& aAfterEnd,
                                            bool aWaitFor) {
    // The state outlives the client when the client is freed from a handler during the wait.
    const std::shared_ptr<State> state = FState;
    TVexa_Services_CustomServiceThread* thread = aThread.get();
    {
        std::lock_guard lock(state->lock);
        state->threads.push_back(thread);
    }
    struct Remove {
        State& s;
        TVexa_Services_CustomServiceThread* t;
        ~Remove() {
            std::lock_guard lock(s.lock);
            s.threads.remove(t);
        }
    };
    // Holds an exception of the steps below until the thread has been freed, and is then rethrown
    // to the caller.
    std::exception_ptr failure;
    {
        Remove remove{*state, thread};
        // Handlers and time-outs are copied before aBeforeStart runs, so that step can still
        // change them for this request alone; later changes on the client do not reach it.
        thread->OnProcessMessages = OnProcessMessages;
        thread->ProcessMessagesAction = ProcessMessagesAction;
        thread->OnAccessDenied = OnAccessDenied;
        thread->AccessDeniedAction = AccessDeniedAction;
        thread->ExceptionRaisedEvent = ExceptionRaisedEvent;
        thread->ExceptionRaisedAction = ExceptionRaisedAction;
        thread->ReadTimeOut = FReadTimeOut;
        thread->ExchangeTimeOut = FExchangeTimeOut;
        try {
            if (aBeforeStart) aBeforeStart(*thread);
            if (aWaitFor) {
                thread->Start();
                thread->WaitFor();
            } else {
                State* raw = state.get();
                // The bare pointer is enough, because the local state outlives the thread, which
                // is freed before this method returns.
                thread->SetCallQueue(&state->queue, [raw] {
                    std::lock_guard lock(raw->lock);
                    return raw->freeing;
                });
                thread->Start();
                // Copied because a handler may free the client, and its members with it, while
                // this loop is still running.
                const auto onProcess = OnProcessMessages;
                const auto processAction = ProcessMessagesAction;
                while (!thread->Terminated()) {
                    if (onProcess) onProcess(this);
                    if (processAction) processAction(this);
                    state->queue.ServeAndWait(WaitSlice);
                }
            }
            // A failed request does not throw here: aAfterEnd has to look at ExceptionRaised. It
            // is skipped when an earlier step threw.
            if (aAfterEnd) aAfterEnd(*thread);
        } catch (...) {
            failure = std::current_exception();
        }
        // Frees the thread after it has ended; a thread whose wait was cut short (a
        // failure above) is told to end and its connection closed first.
        thread->AbortConnection();
        aThread.reset();
    }
    if (failure) std::rethrow_exception(failure);
}

}  // namespace vexa
