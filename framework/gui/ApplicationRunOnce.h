#pragma once
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include <QObject>
#include <QPointer>
#include <QWidget>

#include "framework/gui/RunOnceFolder.h"

class QLocalServer;
class QLocalSocket;

namespace vexa {

// Single-instance guard of one window of a program, named by its atom name (any text;
// names compare case-insensitively). A running window is marked by a held lock file and
// a local socket (RunOnceSocketFile); a second start of the same window finds the lock
// held, asks the first through the socket to come to the front ("ACTIVATE") and ends
// without a window of its own. Each window has its own atom name, so different windows
// never exclude each other.
//
// Use from the program's GUI thread, after the QApplication exists:
//   1. ActivateUI(): true -> another instance was brought to the front, end (exit 0).
//   2. ApplicationAddAtom()   3. create the main form   4. ApplicationSetProp(form)
//   5. run the event loop     6. ApplicationRemoveProp(), ApplicationDeleteAtom()
// RunWindow() does exactly this. The destructor releases whatever is still held, so a
// window that fails to open never leaves its lock or socket behind.
class TCustom_ApplicationRunOnce : public QObject {
    Q_OBJECT
public:
    explicit TCustom_ApplicationRunOnce(std::string aAtomName);
    ~TCustom_ApplicationRunOnce() override;

    const std::string& AtomName() const { return FAtomName; }

    // True when another running instance holds the atom; it has been asked to come to
    // the front (a minimised window is restored first). A held lock always counts as a
    // live instance: when the holder does not answer yet (it is still starting up) the
    // request is repeated for ActivateRetryTime and true is returned all the same. A lock
    // whose holder died is taken over (false). Once true, it stays true for this object.
    bool ActivateUI();
    // Holds the atom's lock (taking it over from a dead holder); raises ERunOnceError
    // when a live instance holds it.
    void ApplicationAddAtom();
    // Marks aMainForm as the running window: listens on the atom's socket (a leftover
    // socket file is replaced) and brings aMainForm to the front on each request.
    void ApplicationSetProp(QWidget& aMainForm);
    // Stops listening and removes the socket file.
    void ApplicationRemoveProp();
    // Releases the lock.
    void ApplicationDeleteAtom();
    // Asks a running instance to end its event loop; true when the atom is held by a
    // live instance (whether it answered or not).
    bool CloseUI();

    // Runs a guarded window: steps 1 to 6 above with the form that aCreateForm makes
    // (shown by RunWindow). Returns 0 when another instance was activated, else the
    // event loop's exit code.
    int RunWindow(const std::function<std::unique_ptr<QWidget>()>& aCreateForm);

    std::filesystem::path LockFile() const;
    std::filesystem::path SocketFile() const;

    // How long a second start keeps asking a holder that does not answer yet.
    std::chrono::milliseconds ActivateRetryTime{std::chrono::seconds(5)};

private:
    void onNewConnection();
    void handleRequest(QLocalSocket& aSocket);
    void bringToFront();
    // Sends aRequest to the holder's socket; true when it answered "OK".
    bool sendRequest(const std::string& aRequest, std::chrono::milliseconds aLimit);
    // Sends aRequest, retrying while the holder lives but does not answer yet, at most
    // ActivateRetryTime. False only when the lock turned out to be free (taken by us).
    bool requestHolder(const std::string& aRequest);

    std::string FAtomName;
    std::filesystem::path FFolder;
    RunOnceLock FLock;
    std::unique_ptr<QLocalServer> FServer;
    QPointer<QWidget> FMainForm;
    bool FFound = false;
};

}  // namespace vexa
