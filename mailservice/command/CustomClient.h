#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>

#include "framework/net/FrameIO.h"
#include "framework/net/TcpConnection.h"
#include "framework/threads/Thread.h"

namespace vexa {

class TVexa_Services_CustomServiceThread;

// Event and action types of the command client; when both are set the event runs first.
using TAccessDeniedEvent = std::function<void(TVexa_Services_CustomServiceThread& Sender, const std::string& Msg)>;
using TAccessDeniedAction = TAccessDeniedEvent;
// Sender: the client while it waits, or the request thread on reply 6.
using TProcessMessages_Event = std::function<void(void* Sender)>;
using TProcessMessages_Action = TProcessMessages_Event;
using TExceptionRaisedEvent = std::function<void(TVexa_Services_CustomServiceThread& Sender,
                                                 const std::string& aExceptionMessage,
                                                 const std::string& aExceptionClassName)>;
using TExceptionRaisedAction = TExceptionRaisedEvent;

// Calls handed from request threads to the thread that waits for them (the caller of
// RunThread, typically the window thread): that thread runs them between its rounds of
// message processing, so a call it hands back to itself never deadlocks.
class TClientCallQueue {
public:
    // Runs aCall on the waiting thread and returns when it has run (its exception passes
    // back). Gives up, without running it, when aAbandon() turns true (the client is
    // being freed).
    void Synchronize(const std::function<void()>& aCall, const std::function<bool()>& aAbandon);
    // Runs every queued call; then waits up to aSlice for a new call or Wake.
    void ServeAndWait(std::chrono::milliseconds aSlice);
    void Wake();

private:
    struct Pending;
    std::mutex FLock;
    std::condition_variable FChanged;
    std::deque<std::shared_ptr<Pending>> FCalls;
    std::uint64_t FWakeCount = 0;
};

// One request of the command protocol on a thread of its own: connect, handshake,
// command number, acknowledgement, arguments, then replies until one ends the request.
// Concrete requests name their command and write their arguments and read their results.
// Every read waits at most ReadTimeOut; a failure of any kind ends the request with
// ExceptionRaised and the failure's message (reply code 8).
class TVexa_Services_CustomServiceThread : public TThread {
public:
    TVexa_Services_CustomServiceThread(const std::string& AServer, std::int32_t APort,
                                       std::int32_t AConnectionTimeOut);
    ~TVexa_Services_CustomServiceThread() override;

    const std::string& EndToEndData() const { return FEndToEndData; }
    bool ExceptionRaised() const { return FExceptionRaised; }
    const std::string& ExceptionMessage() const { return FExceptionMessage; }
    const std::string& ExceptionClassName() const { return FExceptionClassName; }
    const std::string& StatusInfo() const { return FStatusInfo; }
    void SetStatusInfo(const std::string& aValue) { FStatusInfo = aValue; }

    TAccessDeniedEvent OnAccessDenied;
    TAccessDeniedAction AccessDeniedAction;
    TProcessMessages_Event OnProcessMessages;
    TProcessMessages_Action ProcessMessagesAction;
    TExceptionRaisedEvent ExceptionRaisedEvent;
    TExceptionRaisedAction ExceptionRaisedAction;

    // Time-out of every read and write once connected (generous: a server-side account
    // test may take minutes).
    std::chrono::milliseconds ReadTimeOut{std::chrono::minutes(15)};
    // Bound of the whole exchange from the connect on (0: none). A peer that keeps a
    // request alive with a byte or a reply 6 now and then, each within ReadTimeOut,
    // would otherwise hold its caller for ever.
    std::chrono::milliseconds ExchangeTimeOut{0};

    // The handshake: signature, reply 1, command number, acknowledgement. False after a
    // rejected signature (access-denied handlers called) or any other reply.
    bool InitConnection();
    // Handles one reply code (see the class's table); sets aHandled when it did.
    virtual void HandleCallBack(std::int64_t aCode, bool& aHandled);
    virtual void ReadResult() {}
    virtual void WriteParameters() {}
    virtual std::int64_t GetCommandCode() const = 0;

    // Closes the connection, so a blocked read returns; from any thread.
    void AbortConnection() noexcept;

    // Set by the client before the start: where synchronised calls go (none: they run on
    // the request thread) and whether the client is being freed.
    void SetCallQueue(TClientCallQueue* aQueue, std::function<bool()> aAbandon);

protected:
    void Execute() override;
    void TerminatedSet() override;
    TFrameIO& IOHandler() { return *FIO; }
    // Runs aCall where the synchronised calls of this request go.
    void Synchronize(const std::function<void()>& aCall);

private:
    std::string FServer;
    std::int32_t FPort;
    std::int32_t FConnectionTimeOut;
    bool FExceptionRaised = false;
    std::string FExceptionClassName;
    std::string FExceptionMessage;
    std::string FStatusInfo;
    std::string FEndToEndData;
    std::string FFailureMessage;  // the failure being handled as code 8
    std::mutex FConnectionLock;
    std::unique_ptr<TTcpConnection> FTCP;
    bool FAborted = false;
    std::unique_ptr<TFrameIO> FIO;
    TClientCallQueue* FCallQueue = nullptr;
    std::function<bool()> FAbandon;
};

// A request that sends a database name.
class TVexa_Services_CustomDatabaseServiceThread : public TVexa_Services_CustomServiceThread {
public:
    using TVexa_Services_CustomServiceThread::TVexa_Services_CustomServiceThread;
    std::string Database;
    void WriteParameters() override { IOHandler().WriteString(Database); }
};

template <typename T>
class TVexa_Services_CustomDatabaseGetProperty_Thread : public TVexa_Services_CustomDatabaseServiceThread {
public:
    using TVexa_Services_CustomDatabaseServiceThread::TVexa_Services_CustomDatabaseServiceThread;
    T Result{};
};

class TVexa_Services_DatabaseGetBooleanProperty_Thread : public TVexa_Services_CustomDatabaseGetProperty_Thread<bool> {
public:
    using TVexa_Services_CustomDatabaseGetProperty_Thread::TVexa_Services_CustomDatabaseGetProperty_Thread;
    void ReadResult() override { Result = IOHandler().ReadBoolean(); }
};

class TVexa_Services_DatabaseGetInt64Property_Thread
    : public TVexa_Services_CustomDatabaseGetProperty_Thread<std::int64_t> {
public:
    using TVexa_Services_CustomDatabaseGetProperty_Thread::TVexa_Services_CustomDatabaseGetProperty_Thread;
    void ReadResult() override { Result = IOHandler().ReadInt64(); }
};

// The client side of the command protocol: every request runs on a thread of its own
// while the calling thread keeps processing its messages (OnProcessMessages, or the
// calls the request hands back to it) in slices of 15 ms, never spinning. Freeing the
// client closes the connections of its running requests and waits for their threads.
class TVEXA_Services_CustomClient {
public:
    using TThreadProc = std::function<void(TVexa_Services_CustomServiceThread&)>;
    static constexpr std::chrono::milliseconds WaitSlice{15};

    TVEXA_Services_CustomClient();
    virtual ~TVEXA_Services_CustomClient();
    TVEXA_Services_CustomClient(const TVEXA_Services_CustomClient&) = delete;
    TVEXA_Services_CustomClient& operator=(const TVEXA_Services_CustomClient&) = delete;

    std::int32_t GetConnectionTimeOut() const { return FConnectionTimeOut; }
    void SetConnectionTimeOut(std::int32_t aValue) { FConnectionTimeOut = aValue; }
    std::int32_t GetPort() const { return FPort; }
    void SetPort(std::int32_t aValue) { FPort = aValue; }
    const std::string& GetServer() const { return FServer; }
    void SetServer(const std::string& aValue) { FServer = aValue; }
    // Time-out of the reads of every request (default 15 minutes).
    std::chrono::milliseconds GetReadTimeOut() const { return FReadTimeOut; }
    void SetReadTimeOut(std::chrono::milliseconds aValue) { FReadTimeOut = aValue; }
    // Bound of every request's whole exchange once connected (default 0: none).
    std::chrono::milliseconds GetExchangeTimeOut() const { return FExchangeTimeOut; }
    void SetExchangeTimeOut(std::chrono::milliseconds aValue) { FExchangeTimeOut = aValue; }

    TProcessMessages_Event OnProcessMessages;
    TProcessMessages_Action ProcessMessagesAction;
    TAccessDeniedEvent OnAccessDenied;
    TAccessDeniedAction AccessDeniedAction;
    TExceptionRaisedEvent ExceptionRaisedEvent;
    TExceptionRaisedAction ExceptionRaisedAction;

    // Runs one request made by aMake: aBeforeStart, start, wait (aWaitFor: block until the
    // thread ends, synchronised calls then run on the request thread; else process
    // messages on this thread), aAfterEnd; the thread is freed on every path and a
    // failure in the steps passes to the caller afterwards.
    void RunThread(std::unique_ptr<TVexa_Services_CustomServiceThread> aThread, const TThreadProc& aBeforeStart,
                   const TThreadProc& aAfterEnd, bool aWaitFor);

    template <typename TThreadClass>
    void RunThread(const std::function<void(TThreadClass&)>& aBeforeStart,
                   const std::function<void(TThreadClass&)>& aAfterEnd, bool aWaitFor) {
        RunThread(std::make_unique<TThreadClass>(FServer, FPort, FConnectionTimeOut),
                  [&](TVexa_Services_CustomServiceThread& t) {
                      if (aBeforeStart) aBeforeStart(static_cast<TThreadClass&>(t));
                  },
                  [&](TVexa_Services_CustomServiceThread& t) {
                      if (aAfterEnd) aAfterEnd(static_cast<TThreadClass&>(t));
                  },
                  aWaitFor);
    }

    // Requests running now.
    std::size_t RunningRequests() const;

private:
    struct State;
    std::string FServer;
    std::int32_t FPort = 0;
    std::int32_t FConnectionTimeOut = 0;
    std::chrono::milliseconds FReadTimeOut{std::chrono::minutes(15)};
    std::chrono::milliseconds FExchangeTimeOut{0};
    std::shared_ptr<State> FState;
};

}  // namespace vexa
