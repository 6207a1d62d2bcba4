#include "platform/service/Service.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <string>

#include "platform/service/ServiceStatusFile.h"

namespace vexa::platform {

namespace {

// The self-pipe that carries stop requests from the signal handler (or RequestStop)
// to ProcessRequests. Made once per process; both ends non-blocking.
int g_requestPipe[2] = {-1, -1};
std::once_flag g_pipeOnce;

void ensurePipe() {
    std::call_once(g_pipeOnce, [] {
        if (::pipe2(g_requestPipe, O_CLOEXEC | O_NONBLOCK) != 0) g_requestPipe[0] = g_requestPipe[1] = -1;
    });
}

constexpr char kStopRequest = 'S';

extern "C" void onStopSignal(int) {
    int saved = errno;
    if (g_requestPipe[1] >= 0) {
        char c = kStopRequest;
        ssize_t ignored = ::write(g_requestPipe[1], &c, 1);
        (void)ignored;
    }
    errno = saved;
}

// Installs the stop handler for SIGTERM, SIGINT and SIGHUP for its lifetime. A hang-up
// (the terminal of a run in the foreground closing, or a signal sent by hand) would
// otherwise end the process at once, its services running on unguarded and no stop
// reported; as a stop request it stops in order, and during a stop it changes nothing.
// A run that was started with hang-ups ignored (nohup) keeps ignoring them: that run
// was asked to outlive its terminal.
class StopSignals {
public:
    StopSignals() {
        struct sigaction sa;
        std::memset(&sa, 0, sizeof sa);
        sa.sa_handler = onStopSignal;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESTART;
        ::sigaction(SIGTERM, &sa, &oldTerm_);
        ::sigaction(SIGINT, &sa, &oldInt_);
        ::sigaction(SIGHUP, nullptr, &oldHup_);
        if (oldHup_.sa_handler != SIG_IGN) ::sigaction(SIGHUP, &sa, nullptr);
    }
    ~StopSignals() {
        ::sigaction(SIGTERM, &oldTerm_, nullptr);
        ::sigaction(SIGINT, &oldInt_, nullptr);
        ::sigaction(SIGHUP, &oldHup_, nullptr);
    }
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

private:
    struct sigaction oldTerm_;
    struct sigaction oldInt_;
    struct sigaction oldHup_;
};

std::string messageOf(std::exception_ptr e) {
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& ex) {
        return ex.what();
    } catch (...) {
        return "unknown exception";
    }
}

}  // namespace

Service::Service(std::string name) : name_(std::move(name)), displayName_(name_) {}

Service::~Service() = default;

void Service::RequestStop() {
    ensurePipe();
    onStopSignal(SIGTERM);
}

void Service::setState(ServiceState state) {
    state_.store(state);
    ReportStatus();
}

void Service::ReportStatus() {
    ServiceStatus status{state_.load(), self_};
    if (status.state == ServiceState::Stopped) status.process = ProcessIdentity{};
    // Once another process holds the service (started after this one reported
    // stopped), this one's reports must not overwrite its status. The status lock is
    // waited for within its bound, and only once while another process keeps it: past
    // that the report goes ahead under the lifetime lock, which keeps every other copy
    // of the service out already, so a held status lock never holds up a stop.
    // Set by Run before any other thread of the service exists, unchanged after.
    const bool held = lifetime_ && lifetime_->Held();
    bool busy = false;
    ServiceStatusFile::WriteIfOwner(name_, status, self_, nullptr,
                                    statusLockBusy_.load() ? std::chrono::milliseconds(0) : kLockWaitBound, held, &busy);
    statusLockBusy_.store(busy);
}

void Service::LogMessage(std::string_view message, EventType type, std::uint16_t category,
                         std::uint32_t eventId) const {
    EventLog::Write(name_, type, category, eventId, message, {std::string(message)});
}

int Service::Run() {
    ensurePipe();
    StopSignals signals;
    if (auto self = IdentifyProcess(static_cast<std::uint32_t>(::getpid()))) self_ = *self;
    terminated_.store(false);
    // One process per service: a second start of the program while the service runs
    // must neither run it twice nor take over its status. The lifetime lock says so
    // whatever has become of the status file.
    // Held while this object lives, which is the program's life: a program that
    // reported its stop and lingers still holds the service. Taken once; a later Run of
    // the same object keeps it.
    if (!lifetime_ || !lifetime_->Held()) lifetime_.emplace(name_, self_);
    if (!lifetime_->Held()) {
        LogMessage(lifetime_->HolderPid() != 0
                       ? "Service is already running in process " + std::to_string(lifetime_->HolderPid())
                       : "Service is already running or cannot run: " + lifetime_->Problem());
        return 1;
    }
    {
        // The status lock within its bound; past it this process goes ahead, as it
        // holds the lifetime lock.
        ServiceStatusFile::Lock lock(name_);
        statusLockBusy_.store(lock.Busy());
        const ServiceStatus current = ServiceStatusFile::Read(name_);
        if (current.state != ServiceState::Stopped && !(current.process == self_)) {
            LogMessage("Service is already running in process " + std::to_string(current.process.pid));
            lifetime_.reset();  // a copy that does not run holds nothing
            return 1;
        }
        state_.store(ServiceState::StartPending);
        std::string problem;
        // Unrecorded (and not recorded by its starter either), this process would read as
        // stopped and a second copy could be started beside it.
        if (!ServiceStatusFile::Write(name_, ServiceStatus{ServiceState::StartPending, self_}, &problem) &&
            !(current.process == self_)) {
            LogMessage("Service cannot record its status (" + problem + ") and does not start");
            lifetime_.reset();
            return 1;
        }
    }

    bool started = false;
    try {
        started = OnStart();
    } catch (...) {
        LogMessage("Service failed on start: " + messageOf(std::current_exception()));
    }
    if (!started) {
        setState(ServiceState::Stopped);
        return 1;
    }
    setState(ServiceState::Running);
    try {
        OnExecute();
    } catch (...) {
        LogMessage("Service failed on execute: " + messageOf(std::current_exception()));
    }
    setState(ServiceState::Stopped);
    return 0;
}

void Service::OnExecute() {
    while (!Terminated()) ProcessRequests(true);
}

void Service::ProcessRequests(bool waitForRequest, std::chrono::milliseconds wait) {
    ensurePipe();
    if (g_requestPipe[0] < 0) return;
    pollfd pfd{g_requestPipe[0], POLLIN, 0};
    int timeout = !waitForRequest ? 0 : wait.count() < 0 ? -1 : static_cast<int>(wait.count());
    int ready;
    do ready = ::poll(&pfd, 1, timeout);
    while (ready < 0 && errno == EINTR);
    if (ready <= 0) return;

    bool stop = false;
    char buffer[64];
    ssize_t n;
    while ((n = ::read(g_requestPipe[0], buffer, sizeof buffer)) > 0)
        for (ssize_t i = 0; i < n; ++i) stop = stop || buffer[i] == kStopRequest;
    if (!stop || Terminated()) return;

    ServiceState previous = state_.load();
    setState(ServiceState::StopPending);
    bool stopped = true;
    try {
        stopped = OnStop();
    } catch (...) {
        // As the platform's framework did: the failure is logged, the stop stands.
        LogMessage("Service failed on stop: " + messageOf(std::current_exception()));
    }
    if (stopped) terminated_.store(true);
    else setState(previous);
}

}  // namespace vexa::platform
