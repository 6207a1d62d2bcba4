#pragma once
#include <atomic>
#include <cstdint>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "framework/core/Exception.h"
#include "framework/streams/FileStream.h"
#include "platform/service/FileDescriptor.h"

namespace vexa {


// The system's temporary folder with a trailing '/': TMP, else TEMP, else TMPDIR, else /tmp.
std::string SystemTempFolder();

// Watches one file and reports changes of its size (polled through inotify on its
// folder every 100 ms). The report runs on the observer's own thread; the owner's
// handler must be safe for that. A file that vanishes ends the observer.
class TFileObserverThread {
public:
    explicit TFileObserverThread(std::string aFileToObserve);
    ~TFileObserverThread();  // terminates and joins
    TFileObserverThread(const TFileObserverThread&) = delete;
    TFileObserverThread& operator=(const TFileObserverThread&) = delete;

    void SetOnFileChanged(std::function<void()> handler) { onFileChanged_ = std::move(handler); }
    void Start();
    void Terminate() { terminated_ = true; }
    void WaitFor();
    bool Finished() const { return finished_; }

private:
    void Execute(std::int64_t stamp);
    std::string observedFileName_;
    std::function<void()> onFileChanged_;
    std::atomic<bool> terminated_{false};
    std::atomic<bool> finished_{false};
    std::thread thread_;
};

// A temporary file of a mail client (a raw message handed to a component or the
// protocol log a component writes). The name is fixed at construction: the working
// folder (the temp folder when empty or missing) + a new GUID in registry form + ".log".
// The file is created on first GetFileStream with mode 0600 and always removed on
// destruction (an open stream is closed first).
class TEATempFile {
public:
    using TEATempFile_ChangedAction = std::function<void(TEATempFile& Sender)>;
    using TNotifyEvent = std::function<void(TEATempFile& Sender)>;

    TEATempFile();
    explicit TEATempFile(const std::string& aWorkingDir);
    ~TEATempFile();
    TEATempFile(const TEATempFile&) = delete;
    TEATempFile& operator=(const TEATempFile&) = delete;

    const std::string& TempFileName() const { return tempFileName_; }
    const std::string& WorkingDir() const { return workingDir_; }

    // Creates the file anew (truncating) on first use or after CloseFileStream; later
    // calls return the same stream. Raises EFCreateError when the file cannot be made.
    std::fstream& GetFileStream();
    void CloseFileStream();
    // Leaves an existing empty file.
    void ClearLogFile();
    // Makes the file hold exactly `aContent` (created with mode 0600 on first use). The
    // file is written over in place and cut to the content's length, never emptied
    // first: one file serves message after message at the cost of one write. Raises
    // EFCreateError when the file cannot be made or written.
    void Rewrite(const std::string& aContent);
    // The file's whole content; empty when the file does not exist (a component that
    // never wrote its log leaves no file, and that is no error).
    std::string ReadContent() const;
    // What was appended since `aOffset` (empty when the file does not exist); `aOffset`
    // moves on to the end read.
    std::string ReadContentFrom(std::uint64_t& aOffset) const;

    bool Observe() const { return observe_; }
    void SetObserve(bool value);
    const TNotifyEvent& OnFileChanged() const { return onFileChanged_; }
    void SetOnFileChanged(TNotifyEvent value) { onFileChanged_ = std::move(value); }
    const TEATempFile_ChangedAction& FileChangedAction() const { return fileChangedAction_; }
    void SetFileChangedAction(TEATempFile_ChangedAction value) { fileChangedAction_ = std::move(value); }


private:
    void DoFileChanged();
    std::unique_ptr<TFileObserverThread> observer_;
    std::string tempFileName_;
    std::unique_ptr<std::fstream> fileStream_;
    platform::FileDescriptor rewriteFd_;  // the file as Rewrite keeps it open
    bool observe_ = false;
    TNotifyEvent onFileChanged_;
    TEATempFile_ChangedAction fileChangedAction_;
    std::string workingDir_;
};

}  // namespace vexa
