#include "framework/gui/ApplicationRunOnce.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include <QCoreApplication>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>

#include "platform/base/WaitTime.h"
#include "platform/service/FileDescriptor.h"

namespace vexa {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr char kActivate[] = "ACTIVATE";
constexpr char kClose[] = "CLOSE";
constexpr char kAnswer[] = "OK\n";
constexpr qint64 kMaxRequest = 64;

// Lets the caller's own event loop run while it waits on another process (a request
// to a window of this very process must not deadlock).
void processPendingEvents() {
    if (QCoreApplication::instance() != nullptr) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// Waits for the descriptor in short slices, processing this process's events between
// them; true when it became ready before the deadline.
bool waitReady(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        const auto left = deadline - Clock::now();
        if (left <= Clock::duration::zero()) return false;
        pollfd pfd{fd, events, 0};
        const int slice = std::min(platform::PollTimeout(left), 20);
        const int ready = ::poll(&pfd, 1, slice);
        if (ready > 0) return true;
        if (ready < 0 && errno != EINTR) return false;
        processPendingEvents();
    }
}

}  // namespace

TCustom_ApplicationRunOnce::TCustom_ApplicationRunOnce(std::string aAtomName)
    : FAtomName(std::move(aAtomName)), FFolder(RunOnceFolder()), FLock(LockFile()) {}

TCustom_ApplicationRunOnce::~TCustom_ApplicationRunOnce() {
    ApplicationRemoveProp();
    ApplicationDeleteAtom();
}

std::filesystem::path TCustom_ApplicationRunOnce::LockFile() const {
    return FFolder / (RunOnceFileStem(FAtomName) + ".lock");
}

std::filesystem::path TCustom_ApplicationRunOnce::SocketFile() const {
    return RunOnceSocketFile(FFolder, FAtomName);
}

bool TCustom_ApplicationRunOnce::sendRequest(const std::string& aRequest, milliseconds aLimit) {
    const std::string path = SocketFile().string();
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path) return false;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);

    platform::FileDescriptor fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd.valid()) return false;
    const auto deadline = Clock::now() + aLimit;
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        if (errno != EINPROGRESS && errno != EAGAIN) return false;
        if (!waitReady(fd.get(), POLLOUT, deadline)) return false;
        int err = 0;
        socklen_t len = sizeof err;
        if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) return false;
    }
    const std::string line = aRequest + "\n";
    std::size_t sent = 0;
    while (sent < line.size()) {
        const ssize_t n = ::send(fd.get(), line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            if (!waitReady(fd.get(), POLLOUT, deadline)) return false;
        } else {
            return false;
        }
    }
    std::string answer;
    while (answer.find('\n') == std::string::npos && answer.size() < 16) {
        if (!waitReady(fd.get(), POLLIN, deadline)) return false;
        char buffer[16];
        const ssize_t n = ::recv(fd.get(), buffer, sizeof buffer, 0);
        if (n > 0) answer.append(buffer, static_cast<std::size_t>(n));
        else if (n == 0 || (errno != EAGAIN && errno != EINTR)) return false;
    }
    return answer == kAnswer;
}

bool TCustom_ApplicationRunOnce::requestHolder(const std::string& aRequest) {
    const auto deadline = Clock::now() + ActivateRetryTime;
    for (;;) {
        const auto left = platform::CeilWait(deadline - Clock::now());
        if (sendRequest(aRequest, std::max(milliseconds(200), std::min(left, milliseconds(2000))))) return true;
        // No answer: the holder may have died meanwhile (then the atom is ours) or is
        // still starting up (then ask again).
        if (FLock.TryAcquire()) return false;
        if (Clock::now() >= deadline) return true;
        const auto pause = Clock::now() + milliseconds(100);
        while (Clock::now() < pause) {
            processPendingEvents();
            std::this_thread::sleep_for(milliseconds(10));
        }
    }
}

bool TCustom_ApplicationRunOnce::ActivateUI() {
    if (FFound) return true;
    if (FLock.Held() || FLock.TryAcquire()) return false;
    FFound = requestHolder(kActivate);
    return FFound;
}

void TCustom_ApplicationRunOnce::ApplicationAddAtom() {
    if (!FLock.TryAcquire())
        ERunOnceError::RaiseException("Another instance of %s is running", {FAtomName});
}

void TCustom_ApplicationRunOnce::ApplicationSetProp(QWidget& aMainForm) {
    ApplicationAddAtom();
    FMainForm = &aMainForm;
    if (FServer) return;
    const QString path = QString::fromStdString(SocketFile().string());
    // The lock is ours, so a socket file still there was left by a dead instance.
    QLocalServer::removeServer(path);
    auto server = std::make_unique<QLocalServer>();
    server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server->listen(path))
        ERunOnceError::RaiseException("Cannot listen on %s: %s",
                                      {SocketFile().string(), server->errorString().toStdString()});
    connect(server.get(), &QLocalServer::newConnection, this, &TCustom_ApplicationRunOnce::onNewConnection);
    FServer = std::move(server);
}

void TCustom_ApplicationRunOnce::ApplicationRemoveProp() {
    FMainForm = nullptr;
    if (!FServer) return;
    FServer->close();  // removes the socket file
    FServer.reset();
}

void TCustom_ApplicationRunOnce::ApplicationDeleteAtom() { FLock.Release(); }

bool TCustom_ApplicationRunOnce::CloseUI() {
    if (FLock.Held() || FLock.TryAcquire()) {
        // Nobody else holds the atom; leave it as it was.
        FLock.Release();
        return false;
    }
    sendRequest(kClose, milliseconds(2000));
    return true;
}

void TCustom_ApplicationRunOnce::onNewConnection() {
    while (QLocalSocket* socket = FServer ? FServer->nextPendingConnection() : nullptr) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { handleRequest(*socket); });
        // A peer that never finishes its request is dropped.
        QTimer::singleShot(5000, socket, [socket] { socket->abort(); });
        QMetaObject::invokeMethod(
            this, [this, guarded = QPointer<QLocalSocket>(socket)] {
                if (guarded) handleRequest(*guarded);
            },
            Qt::QueuedConnection);
    }
}

void TCustom_ApplicationRunOnce::handleRequest(QLocalSocket& aSocket) {
    if (!aSocket.canReadLine()) {
        if (aSocket.bytesAvailable() > kMaxRequest) aSocket.abort();
        return;
    }
    const QByteArray request = aSocket.readLine(kMaxRequest).trimmed();
    const bool close = request == kClose;
    const bool activate = request == kActivate;
    if (activate) bringToFront();
    if (close || activate) {
        aSocket.write(kAnswer);
        aSocket.flush();
    }
    aSocket.disconnectFromServer();
    if (close) QCoreApplication::exit(0);
}

void TCustom_ApplicationRunOnce::bringToFront() {
    QWidget* form = FMainForm.data();
    if (form == nullptr) return;
    if (form->isMinimized()) form->setWindowState(form->windowState() & ~Qt::WindowMinimized);
    form->show();
    form->raise();
    form->activateWindow();
}

int TCustom_ApplicationRunOnce::RunWindow(const std::function<std::unique_ptr<QWidget>()>& aCreateForm) {
    if (ActivateUI()) return 0;
    ApplicationAddAtom();
    try {
        int result = 0;
        {
            std::unique_ptr<QWidget> form = aCreateForm();
            ApplicationSetProp(*form);
            form->show();
            result = QCoreApplication::exec();
            ApplicationRemoveProp();
        }
        ApplicationDeleteAtom();
        return result;
    } catch (...) {
        // A window that fails never keeps its socket or lock.
        ApplicationRemoveProp();
        ApplicationDeleteAtom();
        throw;
    }
}

}  // namespace vexa
